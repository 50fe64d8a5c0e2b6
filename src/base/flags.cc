/*
 * Turns command-line arguments into values in bound variables and prints the usage text. Defining
 * a flag stores its default in the variable and files the flag in a map sorted by name. Parse
 * copies the arguments and calls parseOne until it returns false; parseOne erases what it consumes
 * from the front, so the positionals are what is left. Value texts pass through Flag::Set, which
 * hands numbers and booleans to ParseInt and ParseBool. Flags have to be defined before Parse,
 * since an unknown name ends parsing with an error.
 */
#include "base/flags.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/quote.h"

namespace korvel::base {

namespace {

// Built on first use, so a parse during static initialization still gets a real error; later
// failures share its node.
const Error& errParse() {
  static const Error e = NewError("parse error");
  return e;
}
const Error& errRange() {
  static const Error e = NewError("value out of range");
  return e;
}

// Sets the bit worth 32, so 'X' becomes 'x'. Some other characters change too ('_' for one), but
// none of them lands in 'a' to 'z', so comparing the result with letters is exact.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Whether '_' appears only between digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Rejects a leading underscore and a doubled one: at the second '_' of "1__0", saw is '_'
      // and not '0'.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Reads an unsigned number with an optional base prefix. `out` is written on success alone, so
// callers keep their old value after an error.
Error parseUint(std::string_view s, uint64_t& out) {
  if (s.empty()) return errParse();
  const std::string_view s0 = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" takes the octal branch instead,
    // where 'x' is no valid digit and gives a parse error.
    if (s.size() >= 3 && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
      base = lower(s[1]) == 'b' ? 2 : lower(s[1]) == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      // A plain "0" leaves nothing to loop over and yields 0.
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base no longer fits. In base 10 it is 1844674407370955162, whose
  // tenfold is just above the largest uint64_t.
  const uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    uint64_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<uint64_t>(lower(c) - 'a' + 10);
    } else {
      return errParse();
    }
    // Letters count from 10 up to 35 in every base, so this one test rejects "08", "0b2" and "0xg"
    // alike.
    if (d >= base) return errParse();
    if (n >= cutoff) return errRange();
    n *= base;
    uint64_t n1 = n + d;
    // The product fitted, but adding the digit may still wrap: 18446744073709551610 + 6 becomes 0.
    if (n1 < n) return errRange();
    n = n1;
  }
  // Checks the text with its prefix still on. In "0_7" the stripped text starts with '_' and would
  // fail, while the whole has a digit before it.
  if (underscores && !underscoreOK(s0)) return errParse();
  out = n;
  return Error();
}

}  // namespace

Error ParseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return errParse();
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  if (Error e = parseUint(s, un); !e.ok()) return e;
  // 2^63 is one more than the largest int64_t and exactly the magnitude of the smallest. It is
  // therefore out of range without a minus sign and allowed with one.
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (!neg && un >= kCutoff) return errRange();
  if (neg && un > kCutoff) return errRange();
  // Negating in unsigned arithmetic avoids signed overflow for the smallest value: 0 - 2^63 wraps
  // to 2^63, which converts to INT64_MIN.
  out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
  return Error();
}

// Spellings are compared exactly, so "tRUE" or "yes" is a parse error and leaves `out` as it was.
Error ParseBool(std::string_view s, bool& out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return out = true, Error();
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return out = false, Error();
  return errParse();
}

// One defined flag. `kind` decides which of the three target pointers is set and used; the other
// two stay null. The flag does not own its target.
struct FlagSet::Flag {
  enum class Kind { kString, kBool, kInt };
  Kind kind;
  std::string name;
  std::string help;
  std::string def_text;  // the default as text
  std::string* str = nullptr;
  bool* boolean = nullptr;
  int64_t* integer = nullptr;

  // A rejected number or boolean leaves the target unchanged; a string is accepted whatever it
  // holds.
  Error Set(std::string_view v) const {
    switch (kind) {
      case Kind::kString:
        *str = std::string(v);
        return Error();
      case Kind::kBool:
        return ParseBool(v, *boolean);
      case Kind::kInt:
        return ParseInt(v, *integer);
    }
    return Error();
  }

  // Tells PrintDefaults to leave out the "(default ...)" note for an empty string, false or 0.
  bool DefaultIsZero() const {
    switch (kind) {
      case Kind::kString: return def_text.empty();
      case Kind::kBool: return def_text == "false";
      case Kind::kInt: return def_text == "0";
    }
    return true;
  }

  // The word after the flag name in the usage, and the help text with the
  // back quotes around that word removed.
  std::pair<std::string, std::string> UnquoteUsage() const {
    size_t i = help.find('`');
    if (i != std::string::npos) {
      size_t j = help.find('`', i + 1);
      if (j != std::string::npos) {
        // For "how many `count` to run" the word is "count" and the help becomes "how many count
        // to run". A lone back quote is kept as text and the kind picks the word.
        std::string word = help.substr(i + 1, j - i - 1);
        return {word, help.substr(0, i) + word + help.substr(j + 1)};
      }
    }
    switch (kind) {
      case Kind::kString: return {"string", help};
      case Kind::kBool: return {"", help};
      case Kind::kInt: return {"int", help};
    }
    return {"value", help};
  }
};

FlagSet::FlagSet(std::string name, std::ostream& output) : name_(std::move(name)), out_(&output) {}
// The moves and the destructor are defaulted here because destroying a unique_ptr<Flag> needs the
// complete Flag, which the header just declares.
FlagSet::FlagSet(FlagSet&&) noexcept = default;
FlagSet& FlagSet::operator=(FlagSet&&) noexcept = default;
FlagSet::~FlagSet() = default;

// Flags are defined by the program, not by its user: a bad or repeated name
// is a mistake in the source that the first run shows, so it stops the
// program instead of coming back as an error.
void FlagSet::define(std::unique_ptr<Flag> flag) {
  const std::string& n = flag->name;
  if (n.empty() || n[0] == '-' || n.find('=') != std::string::npos) {
    std::fprintf(stderr, "flag %s: bad flag name %s\n", name_.c_str(), n.c_str());
    std::abort();
  }
  if (flags_.count(n) != 0) {
    std::fprintf(stderr, "%s flag redefined: %s\n", name_.c_str(), n.c_str());
    std::abort();
  }
  // n refers into the Flag on the heap, which stays put when its unique_ptr is moved, so the key
  // can still be copied from it.
  flags_.emplace(n, std::move(flag));
}

void FlagSet::StringVar(std::string* p, std::string name, std::string def, std::string help) {
  auto f = std::make_unique<Flag>();
  f->kind = Flag::Kind::kString;
  f->name = std::move(name);
  f->help = std::move(help);
  // Copied before def is moved into *p below. The usage needs this text even after parsing has
  // changed the variable.
  f->def_text = def;
  f->str = p;
  *p = std::move(def);
  define(std::move(f));
}

void FlagSet::BoolVar(bool* p, std::string name, bool def, std::string help) {
  auto f = std::make_unique<Flag>();
  f->kind = Flag::Kind::kBool;
  f->name = std::move(name);
  f->help = std::move(help);
  f->def_text = def ? "true" : "false";
  f->boolean = p;
  *p = def;
  define(std::move(f));
}

void FlagSet::IntVar(int64_t* p, std::string name, int64_t def, std::string help) {
  auto f = std::make_unique<Flag>();
  f->kind = Flag::Kind::kInt;
  f->name = std::move(name);
  f->help = std::move(help);
  f->def_text = std::to_string(def);
  f->integer = p;
  *p = def;
  define(std::move(f));
}

std::string* FlagSet::String(std::string name, std::string def, std::string help) {
  // Each value has its own allocation, so growth of the vector or a move of the FlagSet leaves the
  // returned pointer valid.
  std::string* p = own_strings_.emplace_back(std::make_unique<std::string>()).get();
  StringVar(p, std::move(name), std::move(def), std::move(help));
  return p;
}

bool* FlagSet::Bool(std::string name, bool def, std::string help) {
  bool* p = own_bools_.emplace_back(std::make_unique<bool>()).get();
  BoolVar(p, std::move(name), def, std::move(help));
  return p;
}

int64_t* FlagSet::Int(std::string name, int64_t def, std::string help) {
  int64_t* p = own_ints_.emplace_back(std::make_unique<int64_t>()).get();
  IntVar(p, std::move(name), def, std::move(help));
  return p;
}

bool FlagSet::IsSet(std::string_view name) const { return actual_.find(name) != actual_.end(); }

void FlagSet::PrintUsage() const {
  *out_ << "Usage of " << name_ << ":\n";
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, flag] : flags_) {
    std::string b = "  -" + name;
    auto [word, help] = flag->UnquoteUsage();
    if (!word.empty()) b += " " + word;
    // A one-letter bool flag keeps its help on the same line.
    b += b.size() <= 4 ? "\t" : "\n    \t";
    for (char c : help) {
      if (c == '\n') {
        b += "\n    \t";
      } else {
        b += c;
      }
    }
    if (!flag->DefaultIsZero()) {
      if (flag->kind == Flag::Kind::kString) {
        b += " (default " + Quote(flag->def_text) + ")";
      } else {
        b += " (default " + flag->def_text + ")";
      }
    }
    b += "\n";
    *out_ << b;
  }
}

// Prints first and moves the message into the error last, because the stream still needs the text.
Error FlagSet::fail(std::string message) {
  *out_ << message << "\n";
  PrintUsage();
  return NewError(std::move(message));
}

// Handles the argument at the front. Both a normal stop and a failure return false, and `err`
// tells them apart.
bool FlagSet::parseOne(Error& err) {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return false;  // a positional, or a lone "-"
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags and is consumed
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    err = fail(fmt::format("bad flag syntax: {}", s));
    return false;
  }
  // From here on the argument is gone from args_ even if it fails below; one with bad syntax stays
  // there.
  args_.erase(args_.begin());
  bool has_value = false;
  std::string value;
  // "workspace=a=b" splits into "workspace" and "a=b". The value is taken before resize cuts it
  // off.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // Reached after the lookup failed, so a program's own "help" or "h" flag wins. A value, as in
    // "-help=x", is ignored.
    if (name == "help" || name == "h") {
      PrintUsage();
      err = ErrHelp;
      return false;
    }
    err = fail(fmt::format("flag provided but not defined: -{}", name));
    return false;
  }
  const Flag& flag = *it->second;
  if (flag.kind == Flag::Kind::kBool) {
    // A bool flag takes no separate argument: "-v" or "-v=false".
    if (Error e = flag.Set(has_value ? value : "true"); !e.ok()) {
      // The value shown was given with '=', since the implied "true" parses.
      err = fail(fmt::format("invalid boolean value {} for -{}: {}", Quote(value), name,
                             e.message()));
      return false;
    }
  } else {
    if (!has_value && !args_.empty()) {
      value = args_.front();  // the next argument, even when it starts with '-'
      args_.erase(args_.begin());
      has_value = true;
    }
    // True when the flag was the last argument. "-n=" does not come here: it has a value, though
    // an empty one.
    if (!has_value) {
      err = fail(fmt::format("flag needs an argument: -{}", name));
      return false;
    }
    if (Error e = flag.Set(value); !e.ok()) {
      err = fail(fmt::format("invalid value {} for flag -{}: {}", Quote(value), name,
                             e.message()));
      return false;
    }
  }
  // Recorded after Set succeeded, so IsSet stays false for a flag whose value was rejected.
  actual_.insert(name);
  return true;
}

// Clears the record of given flags but does not restore defaults: on a second call, a flag that is
// not given keeps its value from the first. Flags parsed before an error keep their new values
// too.
Error FlagSet::Parse(const std::vector<std::string>& args) {
  args_ = args;
  actual_.clear();
  Error err;
  while (parseOne(err)) {
  }
  return err;
}

}  // namespace korvel::base
