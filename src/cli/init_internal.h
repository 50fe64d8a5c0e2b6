// The steps of `korvel init` (init.h), for init.cc and its test.
#ifndef KORVEL_CLI_INIT_INTERNAL_H_
#define KORVEL_CLI_INIT_INTERNAL_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/init.h"
#include "cli/verbs.h"

namespace korvel::cli {

struct InitOptions {
  std::string name;
  std::string dir;
  std::string agent = std::string(kAgentPlaceholder);
  bool force = false;
  bool help = false;
};

// Flags and their values are separate arguments ("--dir out", never
// "--dir=out"); the value is taken whatever it looks like. The first bad flag
// ends parsing. With help set, no name is required.
base::Error parseInitArgs(const Args& args, InitOptions* opts);

// One to 63 ASCII letters, digits, '_' or '-', starting with a letter; no
// path separators, "." or "..".
base::Error validateInitName(std::string_view name);

// Whether `path` is a directory with at least one entry (hidden ones count).
// A path that does not exist is empty, not an error; any other failure to
// list it (a regular file, no access) is.
base::Error isNonEmptyDir(const std::string& path, bool* non_empty);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_INIT_INTERNAL_H_
