// A command line built from the input: arguments are the input cut at each
// NUL byte (at most 32). It goes through the flag parser as `dev` and `check`
// define their flags, and through `invoke`'s own argument grammar.
//
// What must hold:
// - FlagSet::Parse agrees with a reference parser written here from its
//   rules (one or two dashes; -name=value or -name value; a bool flag takes
//   no separate value; "--" ends the flags and is consumed; a lone "-" or a
//   word ends them and stays; -h/-help without such a flag is ErrHelp):
//   same success, same values, same flags set, same arguments left;
// - a parse error prints its message and then the usage;
// - ParseInt and ParseBool agree with references (sign; 0x/0o/0b or a
//   leading 0 for octal; '_' only between digits; int64 range);
// - parseInvokeArgs names as the action an argument that is no flag.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "cli/invoke.h"
#include "cli/invoke_internal.h"
#include "invariant.h"

using korvel::base::FlagSet;

namespace {

struct Values {
  std::string workspace, app_dir = ".", token;
  bool verbose = false;
  int64_t count = 3;
  std::vector<std::string> set;  // flag names given, in order (may repeat)
  std::vector<std::string> rest;
  bool help = false;
  bool operator==(const Values&) const = default;
};

// Go's strconv.ParseInt(s, 0, 64).
std::optional<int64_t> referenceInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  int base = 10;
  size_t prefix = 0;
  if (s.size() >= 3 && s[0] == '0' && (low(s[1]) == 'x' || low(s[1]) == 'o' || low(s[1]) == 'b')) {
    base = low(s[1]) == 'x' ? 16 : low(s[1]) == 'o' ? 8 : 2;
    prefix = 2;
  } else if (!s.empty() && s[0] == '0') {
    base = 8;
    prefix = 1;
  }
  // '_' only between digits; a 0x/0o/0b prefix counts as a digit.
  if (s.find('_') != std::string_view::npos) {
    char saw = '^';
    size_t i = 0;
    const bool hex = s.size() >= 2 && s[0] == '0' && low(s[1]) == 'x';
    if (s.size() >= 2 && s[0] == '0' && (low(s[1]) == 'x' || low(s[1]) == 'o' || low(s[1]) == 'b')) {
      i = 2;
      saw = '0';
    }
    for (; i < s.size(); ++i) {
      const char c = low(s[i]);
      if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
        saw = '0';
      } else if (c == '_') {
        if (saw != '0') return std::nullopt;
        saw = '_';
      } else {
        if (saw == '_') return std::nullopt;
        saw = '!';
      }
    }
    if (saw == '_') return std::nullopt;
  }
  s.remove_prefix(prefix);
  if (s.empty() && prefix != 1) return std::nullopt;
  uint64_t n = 0;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') continue;
    const char l = low(c);
    const int d = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'z' ? l - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
    overflow = overflow || __builtin_mul_overflow(n, static_cast<uint64_t>(base), &n) ||
               __builtin_add_overflow(n, static_cast<uint64_t>(d), &n);
  }
  const uint64_t limit = uint64_t{1} << 63;
  if (overflow || (!neg && n >= limit) || (neg && n > limit)) return std::nullopt;
  return neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

std::optional<bool> referenceBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// Returns false where the real parser must fail.
bool referenceParse(const std::vector<std::string>& args, Values* v) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = s[1] == '-' ? 2 : 1;
    if (s == "--") {
      ++i;
      break;
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return false;
    ++i;
    std::optional<std::string> value;
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "verbose") {
      std::optional<bool> b = referenceBool(value.value_or("true"));
      if (!b) return false;
      v->verbose = *b;
    } else if (name == "workspace" || name == "app-dir" || name == "token" || name == "count") {
      if (!value) {
        if (i == args.size()) return false;
        value = args[i++];
      }
      if (name == "count") {
        std::optional<int64_t> n = referenceInt(*value);
        if (!n) return false;
        v->count = *n;
      } else {
        (name == "workspace" ? v->workspace : name == "app-dir" ? v->app_dir : v->token) = *value;
      }
    } else if (name == "h" || name == "help") {
      v->help = true;
      return false;
    } else {
      return false;
    }
    v->set.push_back(name);
  }
  v->rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::string_view f : korvel::fuzz::fuzzFields(input, '\0', 32)) args.emplace_back(f);

  std::ostringstream out;
  FlagSet fs("dev", out);
  Values got;
  fs.StringVar(&got.workspace, "workspace", "", "the workspace");
  fs.StringVar(&got.app_dir, "app-dir", ".", "path to the `dir`");
  fs.StringVar(&got.token, "token", "", "the token");
  fs.BoolVar(&got.verbose, "verbose", false, "say more");
  fs.IntVar(&got.count, "count", 3, "how many");
  const korvel::base::Error err = fs.Parse(args);

  Values want;
  const bool want_ok = referenceParse(args, &want);
  FUZZ_CHECK(err.ok() == want_ok);
  FUZZ_CHECK(korvel::base::Is(err, korvel::base::ErrHelp) == want.help);
  if (err.ok()) {
    got.rest = fs.Args();
    got.set = want.set;
    FUZZ_CHECK(got == want);
    for (const std::string& name : want.set) FUZZ_CHECK(fs.IsSet(name));
  }
  if (!err.ok() && !korvel::base::Is(err, korvel::base::ErrHelp))
    FUZZ_CHECK(out.str().starts_with(err.message() + "\nUsage of dev:\n"));

  for (const std::string& a : args) {
    int64_t n = 0;
    const bool ok = korvel::base::ParseInt(a, n).ok();
    const std::optional<int64_t> r = referenceInt(a);
    FUZZ_CHECK(ok == r.has_value() && (!ok || n == *r));
    bool b = false;
    const std::optional<bool> rb = referenceBool(a);
    FUZZ_CHECK(korvel::base::ParseBool(a, b).ok() == rb.has_value() && (!rb || b == *rb));
  }

  korvel::cli::InvokeArgs invoke;
  if (korvel::cli::parseInvokeArgs(args, &invoke).ok() && !invoke.help) {
    bool named = false;
    for (const std::string& a : args) named = named || (a == invoke.action && !a.starts_with("-"));
    FUZZ_CHECK(named);
  }
  return 0;
}
