#include "rawstoreredact/regex.h"

#include <cstdio>
#include <cstdlib>

namespace korvel::rawstoreredact {

const RE2* CompileLatin1(std::string_view pattern) {
  RE2::Options opts;
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  auto* re = new RE2(re2::StringPiece(pattern.data(), pattern.size()), opts);
  // Every pattern is a constant of this component, compiled on first use:
  // one that does not compile is a mistake in the source, which the first
  // test run shows, not a failure a caller could handle. Hence no error value.
  if (!re->ok()) {
    std::fprintf(stderr, "rawstoreredact: bad pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), re->error().c_str());
    std::abort();
  }
  return re;
}

std::string ReplaceAll(const RE2& re, std::string_view text, const Replacer& replace) {
  re2::StringPiece match;
  const re2::StringPiece whole(text.data(), text.size());

  std::string out;
  size_t pos = 0;         // where the next search starts
  size_t last_end = 0;    // end of the previous match (or 0)
  bool replaced = false;  // whether anything was replaced at all
  while (pos <= text.size()) {
    if (!re.Match(whole, pos, text.size(), RE2::UNANCHORED, &match, 1)) break;
    const size_t start = static_cast<size_t>(match.data() - text.data());
    const size_t end = start + match.size();
    if (!replaced) {
      out.reserve(text.size());
      replaced = true;
    }
    out.append(text.substr(last_end, start - last_end));
    if (end > last_end || start == 0) {
      replace(text.substr(start, end - start), &out);
    }
    last_end = end;
    pos = end > pos ? end : pos + 1;
  }
  if (!replaced) return std::string(text);
  out.append(text.substr(last_end));
  return out;
}

}  // namespace korvel::rawstoreredact
