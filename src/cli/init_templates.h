// The six files `korvel init` writes, rendered for one app name and agent.
//
//   for (const scaffoldFile& f : initScaffoldFiles("myapp", "REPLACE_WITH_AGENT_REF"))
//     write(dir + "/" + f.rel, f.content);
//
// Pure functions: the same inputs always give the same files. The name is
// expected to have passed the app-name rule (validateInitName) and is
// inserted as it is, except in server.py where it becomes a double-quoted
// string literal. The agent reference is inserted unchecked and unquoted.
#ifndef KORVEL_CLI_INIT_TEMPLATES_H_
#define KORVEL_CLI_INIT_TEMPLATES_H_

#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

struct scaffoldFile {
  std::string rel;      // relative path, forward slashes
  std::string content;  // UTF-8, every line ended by a line feed
};

// In writing order: app.yaml, Dockerfile, .dockerignore, server.py,
// ui/index.html, tests/test_actions.py.
std::vector<scaffoldFile> initScaffoldFiles(std::string_view name, std::string_view agent);

std::string initAppYAML(std::string_view name, std::string_view agent);
std::string initIndexHTML(std::string_view name);
std::string initServerPY(std::string_view name);

// The three files that depend on nothing.
std::string_view initDockerfile();
std::string_view initDockerignore();
std::string_view initTestActionsPY();

}  // namespace korvel::cli

#endif  // KORVEL_CLI_INIT_TEMPLATES_H_
