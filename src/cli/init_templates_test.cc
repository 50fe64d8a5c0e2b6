/*
 * Pins the text that the template functions produce. Short files are compared whole and longer
 * ones by the fragments that matter, such as the places where the name is inserted. app.yaml is
 * also loaded by a real YAML parser, and the last test covers the list as a whole: its order, its
 * line ends and its match with the single render functions.
 */
#include "cli/init_templates.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace korvel::cli {
namespace {

TEST(InitTemplates, FixedFiles) {
  EXPECT_EQ(initDockerfile(),
            "FROM python:3.12-alpine\n"
            "WORKDIR /app\n"
            "COPY server.py ./\n"
            "COPY ui/ ./ui/\n"
            "ENTRYPOINT [\"python3\", \"server.py\"]\n");
  EXPECT_EQ(initDockerignore(), "ui/node_modules/\nui/dist/\n__pycache__/\ntests/\n.git/\n");
  const std::string_view t = initTestActionsPY();
  // Only the opening line and the test class are pinned, so the rest of this file can change
  // without touching this test.
  EXPECT_TRUE(t.starts_with(
      "\"\"\"In-process action tests \u2014 stdlib unittest, no network, no package index.\"\"\"\n"));
  EXPECT_NE(t.find("class TestHello(unittest.TestCase):"), std::string_view::npos);
}

TEST(InitTemplates, AppYAML) {
  EXPECT_EQ(initAppYAML("myapp", "REPLACE_WITH_AGENT_REF"),
            "id: myapp\n"
            "agent:\n"
            "  ref: REPLACE_WITH_AGENT_REF\n"
            "ui:\n"
            "  entry: index.html\n"
            "actions:\n"
            "  - name: hello\n"
            "    action: hello\n"
            "version: \"0.1.0\"\n");
  // Inserted unchanged, and never re-scanned for placeholders.
  const std::string odd = initAppYAML("a", "ns/agent:v2 # {{name}}");
  // Checked as raw text because a YAML parser would drop everything from " #" on as a comment. The
  // surviving "{{name}}" shows that an inserted value is not expanded, although name is a key of
  // the same call.
  EXPECT_NE(odd.find("\n  ref: ns/agent:v2 # {{name}}\n"), std::string::npos) << odd;

  // Uses a hyphen, an underscore and a digit to show that a name allowed by the rule reads back
  // from unquoted YAML as the same string.
  const YAML::Node doc = YAML::Load(initAppYAML("my-app_1", "agents/x"));
  EXPECT_EQ(doc["id"].as<std::string>(), "my-app_1");
  EXPECT_EQ(doc["agent"]["ref"].as<std::string>(), "agents/x");
  EXPECT_EQ(doc["ui"]["entry"].as<std::string>(), "index.html");
  // Stops the test here on a wrong count, before the first action is read.
  ASSERT_EQ(doc["actions"].size(), 1u);
  EXPECT_EQ(doc["actions"][0]["name"].as<std::string>(), "hello");
  EXPECT_EQ(doc["version"].as<std::string>(), "0.1.0");
}

TEST(InitTemplates, IndexHTML) {
  const std::string html = initIndexHTML("shop");
  EXPECT_TRUE(html.starts_with("<!doctype html>\n<html lang=\"en\">\n")) << html;
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  // The name goes into the page twice, in the title and in the heading, and each place is checked.
  EXPECT_NE(html.find("<title>shop</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>shop</h1>"), std::string::npos);
  EXPECT_NE(html.find("<p>Scaffolded by <code>korvel init</code>. Edit <code>ui/index.html</code> and "
                      "<code>server.py</code>.</p>"),
            std::string::npos);
  EXPECT_NE(html.find("font-family: system-ui, sans-serif; margin: 2rem; color: #111;"), std::string::npos);
  EXPECT_TRUE(html.ends_with("</html>\n"));
}

TEST(InitTemplates, ServerPY) {
  const std::string py = initServerPY("myapp");
  EXPECT_TRUE(py.starts_with("# Scaffolded by korvel init \u2014 stdlib only.\n"
                             "# Binds ORLITH_APP_LISTEN_UDS and serves the four container-app routes.\n"
                             "# No TCP listen: UnixStreamServer only (E23).\n"));
  EXPECT_NE(py.find("\"info\": {\"title\": \"myapp\", \"version\": \"0.1.0\"}"), std::string::npos);
  // No placeholder may be left over. This also means that the server.py template cannot contain a
  // literal "{{" of its own.
  EXPECT_EQ(py.find("{{"), std::string::npos);
  // Any name renders as a valid literal, whatever it holds.
  const std::string odd = initServerPY("a\"b\\c\n");
  // The quote, the backslash and the line feed each come out as a two-character escape, so the
  // literal stays on one line. Such a name would fail validateInitName; the quoting does not rely
  // on that check.
  EXPECT_NE(odd.find("\"title\": \"a\\\"b\\\\c\\n\""), std::string::npos);
}

TEST(InitTemplates, FileListOrderAndLineEnds) {
  const auto files = initScaffoldFiles("n", "r");
  const char* const want[] = {"app.yaml",  "Dockerfile",    ".dockerignore",
                              "server.py", "ui/index.html", "tests/test_actions.py"};
  // Must end the test on a mismatch, since the loop indexes six entries.
  ASSERT_EQ(files.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(files[i].rel, want[i]);
    // Also fails for an empty file.
    EXPECT_TRUE(files[i].content.ends_with("\n")) << files[i].rel;
    EXPECT_EQ(files[i].content.find('\r'), std::string::npos) << files[i].rel;
  }
  // These three depend on the arguments, so comparing them shows that name and agent reach the
  // right function. The indexes follow the order checked above.
  EXPECT_EQ(files[0].content, initAppYAML("n", "r"));
  EXPECT_EQ(files[3].content, initServerPY("n"));
  EXPECT_EQ(files[4].content, initIndexHTML("n"));
}

}  // namespace
}  // namespace korvel::cli
