/*
 * Validate checks the verb, then branches on the kind; the mcp and action branches both return, so
 * the path rules at the end serve every remaining kind.
 */
#include "brokeruds/validate.h"

#include <re2/re2.h>

namespace korvel::brokeruds {

namespace {

const RE2& actionNamePattern() {
  // Compiled on the first call and deliberately not deleted, so no destructor runs at exit;
  // initialisation of a function-local static is thread-safe.
  static const RE2* const pattern = [] {
    RE2::Options opts;
    opts.set_log_errors(false);
    return new RE2("^[A-Za-z0-9_.:-]+$", opts);
  }();
  return *pattern;
}

}  // namespace

bool validActionName(std::string_view name) {
  return RE2::FullMatch(name, actionNamePattern());
}

base::Error Validate(const Request& r) {
  if (r.Verb.empty()) return ErrVerbRequired;
  std::string_view kind = r.Kind.empty() ? KindFile : std::string_view(r.Kind);
  if (kind == KindMCP) {
    if (!r.OutPath.empty() || !r.InPath.empty()) return ErrMCPPaths;
    return base::Error();
  }
  if (kind == KindAction) {
    if (r.Action.empty()) return ErrActionRequired;
    if (!validActionName(r.Action)) return ErrActionCharset;
    if (!r.InPath.empty()) return ErrActionPaths;
    // With Verb "query" and OutPath "/o" this gives ErrActionPaths; the same request with Verb
    // "action" passes.
    if (!r.OutPath.empty() && r.Verb != "action") return ErrActionPaths;
    return base::Error();
  }
  // Past this line at most one path is set, so either one alone is enough.
  if (!r.InPath.empty() && !r.OutPath.empty()) return ErrPathsExclusive;
  if (!r.InPath.empty() || !r.OutPath.empty()) return base::Error();
  return ErrOutPathRequired;
}

}  // namespace korvel::brokeruds
