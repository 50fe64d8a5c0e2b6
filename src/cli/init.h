// `korvel init`: scaffold a minimal container app into a directory.
//
//   korvel init myapp [--dir <path>] [--agent <ref>] [--force]
//
// runInit (verbs.h) validates the name and the target, creates the target
// when missing, writes the files of initScaffoldFiles in order and prints a
// short guide. Exit codes: 0 done or help, 2 usage error, 1 file-system
// failure. A target this run created is removed again if a write fails.
#ifndef KORVEL_CLI_INIT_H_
#define KORVEL_CLI_INIT_H_

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/verbs.h"

namespace korvel::cli {

// The agent reference written when none is given.
inline constexpr std::string_view kAgentPlaceholder = "REPLACE_WITH_AGENT_REF";

// Writes `content` to `path` (created or truncated, mode 0644). Replaceable
// so tests can make a write fail.
using WriteFileFunc = std::function<base::Error(const std::string& path, std::string_view content)>;
base::Error writeScaffoldFile(const std::string& path, std::string_view content);

// runInit with a chosen file writer.
int runInitWith(const Args& args, std::ostream& out, std::ostream& err, const WriteFileFunc& write_file);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_INIT_H_
