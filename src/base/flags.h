// Command-line flags: one or two leading dashes, "-name=value" or
// "-name value", parsing stops at the first non-flag argument or after "--".
//
//   FlagSet fs("dev", err);
//   std::string workspace;
//   fs.StringVar(&workspace, "workspace", "", "the workspace to scope this session to");
//   std::string* dir = fs.String("app-dir", ".", "path to the app directory");
//   Error e = fs.Parse(args);
//   if (Is(e, ErrHelp)) ...  // -h/-help was given; the usage is already printed
//   if (!e.ok()) return 2;   // the message and the usage are already printed
//   for (const std::string& a : fs.Args()) ...  // positionals after the flags
//
// On a parse error the message (e.g. "flag provided but not defined: -x") and
// a newline, then the usage, are written to the output stream, and Parse
// returns an error with that message. -h, -help, --h and --help, when no flag
// of that name is defined, write the usage alone and return ErrHelp.
//
// The usage is "Usage of <name>:\n" and then, for each flag in name order,
// "  -<name> <type>\n    \t<help> (default <value>)\n" (see PrintDefaults).
// A word in back quotes inside the help text replaces the type word.
//
// Values bound with *Var or returned by String/Bool/Int live until the
// pointer's owner (or the FlagSet) goes away; a FlagSet may be moved.
#ifndef KORVEL_BASE_FLAGS_H_
#define KORVEL_BASE_FLAGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvel::base {

inline const Error ErrHelp = NewError("flag: help requested");

class FlagSet {
 public:
  // `output` receives error and usage texts and must outlive the FlagSet.
  FlagSet(std::string name, std::ostream& output);
  FlagSet(FlagSet&&) noexcept;
  FlagSet& operator=(FlagSet&&) noexcept;
  ~FlagSet();

  // Defining a flag stores its default into the variable at once.
  // Preconditions: `name` is not yet defined, is not empty, does not start
  // with '-' and contains no '='; otherwise the process aborts.
  void StringVar(std::string* p, std::string name, std::string def, std::string help);
  void BoolVar(bool* p, std::string name, bool def, std::string help);
  void IntVar(int64_t* p, std::string name, int64_t def, std::string help);
  std::string* String(std::string name, std::string def, std::string help);
  bool* Bool(std::string name, bool def, std::string help);
  int64_t* Int(std::string name, int64_t def, std::string help);

  // Parses `args` (without the program or verb name). Stops at the first
  // error; see the top of this file for what is printed.
  Error Parse(const std::vector<std::string>& args);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // Whether the flag `name` was given on the command line.
  bool IsSet(std::string_view name) const;
  const std::string& name() const { return name_; }

  // "Usage of <name>:\n" followed by PrintDefaults().
  void PrintUsage() const;
  // One entry per flag, in name order.
  void PrintDefaults() const;

 private:
  struct Flag;
  void define(std::unique_ptr<Flag> flag);
  // Returns true when a flag was consumed; false with ok at the end.
  bool parseOne(Error& err);
  Error fail(std::string message);

  std::string name_;
  std::ostream* out_;
  std::map<std::string, std::unique_ptr<Flag>, std::less<>> flags_;
  std::set<std::string, std::less<>> actual_;
  std::vector<std::string> args_;
  // Storage behind the pointers that String/Bool/Int return.
  std::vector<std::unique_ptr<std::string>> own_strings_;
  std::vector<std::unique_ptr<bool>> own_bools_;
  std::vector<std::unique_ptr<int64_t>> own_ints_;
};

// Go-style number and boolean syntax used by the flags, exposed for tests and
// other parsers. On failure `err` is "parse error" or "value out of range".
// ParseInt takes an optional sign, then a 0x/0o/0b or 0 (octal) prefix, and
// '_' between digits or after a prefix, as Go's integer literals do.
Error ParseInt(std::string_view s, int64_t& out);
// "1", "t", "T", "TRUE", "true", "True", and the same for false with 0/f.
Error ParseBool(std::string_view s, bool& out);

}  // namespace korvel::base

#endif  // KORVEL_BASE_FLAGS_H_
