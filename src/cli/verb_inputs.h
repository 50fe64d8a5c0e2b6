// Small input helpers shared by the verbs.
//
//   std::string token = flagOrEnv(token_flag, "KORVEL_TOKEN");
//   std::string manifest;
//   if (Error err = readWholeFile(dir + "/app.yaml", &manifest); !err.ok()) ...
#ifndef KORVEL_CLI_VERB_INPUTS_H_
#define KORVEL_CLI_VERB_INPUTS_H_

#include <string>

#include "base/error.h"

namespace korvel::cli {

// The flag's value, else the environment variable's; a variable that is set
// but empty counts as absent.
std::string flagOrEnv(const std::string& flag, const char* env);

// Reads the whole file into *out. Errors read "open /x/app.yaml: no such file
// or directory" (or "read ...: ..."); *out is untouched on failure.
base::Error readWholeFile(const std::string& path, std::string* out);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_VERB_INPUTS_H_
