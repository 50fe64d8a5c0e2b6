/*
 * Renders the scaffold files by filling placeholders in fixed template texts. The app.yaml,
 * index.html and server.py functions pass their values through render, while the other three texts
 * are returned unchanged as views. initScaffoldFiles gathers all of them into owned strings, in
 * the order runInitWith writes them.
 */
#include "cli/init_templates.h"

#include <initializer_list>
#include <utility>

#include "base/quote.h"
#include "cli/template_data.h"

namespace korvel::cli {
namespace {

using Vars = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Replaces every "{{key}}" of `vars` in one left-to-right pass, so inserted
// values are never scanned again. Unknown "{{...}}" text is kept.
std::string render(std::string_view tmpl, Vars vars) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const std::size_t open = tmpl.find("{{", i);
    if (open == std::string_view::npos) break;
    out.append(tmpl, i, open - i);
    bool replaced = false;
    for (const auto& [key, value] : vars) {
      const std::string_view rest = tmpl.substr(open + 2);
      // The closing braces must follow the key directly, so key "name" does not match
      // "{{name_literal}}".
      if (rest.starts_with(key) && rest.substr(key.size()).starts_with("}}")) {
        out += value;
        // Skips both brace pairs and the key: in "id: {{name}}", open is 4 and i becomes 4 + 2 + 4
        // + 2 = 12.
        i = open + 2 + key.size() + 2;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // Only the braces are copied; the text after them is scanned as usual.
      out += "{{";
      i = open + 2;
    }
  }
  out.append(tmpl.substr(i < tmpl.size() ? i : tmpl.size()));
  return out;
}

}  // namespace

std::string initAppYAML(std::string_view name, std::string_view agent) {
  return render(template_data::kAppYAML, {{"name", name}, {"agent", agent}});
}

std::string initIndexHTML(std::string_view name) {
  return render(template_data::kIndexHTML, {{"name", name}});
}

std::string initServerPY(std::string_view name) {
  // Quote's escapes (\" \\ \n \xHH \uHHHH ...) all mean the same in Python.
  const std::string literal = base::Quote(name);
  // Quote adds the surrounding quotes itself, so the template holds the placeholder bare. The pair
  // only views literal, which must live until render returns.
  return render(template_data::kServerPY, {{"name_literal", literal}});
}

std::string_view initDockerfile() { return template_data::kDockerfile; }
std::string_view initDockerignore() { return template_data::kDockerignore; }
std::string_view initTestActionsPY() { return template_data::kTestActionsPY; }

std::vector<scaffoldFile> initScaffoldFiles(std::string_view name, std::string_view agent) {
  std::vector<scaffoldFile> files;
  files.push_back({"app.yaml", initAppYAML(name, agent)});
  files.push_back({"Dockerfile", std::string(initDockerfile())});
  files.push_back({".dockerignore", std::string(initDockerignore())});
  files.push_back({"server.py", initServerPY(name)});
  files.push_back({"ui/index.html", initIndexHTML(name)});
  files.push_back({"tests/test_actions.py", std::string(initTestActionsPY())});
  return files;
}

}  // namespace korvel::cli
