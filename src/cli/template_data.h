// The scaffold's template files (src/cli/templates/), compiled in byte for
// byte by embed_templates.cmake. Placeholders such as {{name}} are filled in
// by init_templates.cc; the files without placeholders are used as they are.
#ifndef KORVEL_CLI_TEMPLATE_DATA_H_
#define KORVEL_CLI_TEMPLATE_DATA_H_

#include <string_view>

namespace korvel::cli::template_data {

extern const std::string_view kAppYAML;        // app.yaml.tmpl: {{name}}, {{agent}}
extern const std::string_view kDockerfile;     // Dockerfile
extern const std::string_view kDockerignore;   // dockerignore
extern const std::string_view kIndexHTML;      // index.html.tmpl: {{name}}
extern const std::string_view kServerPY;       // server.py.tmpl: {{name_literal}}
extern const std::string_view kTestActionsPY;  // test_actions.py

}  // namespace korvel::cli::template_data

#endif  // KORVEL_CLI_TEMPLATE_DATA_H_
