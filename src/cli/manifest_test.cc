/*
 * Runs parseManifest over small YAML texts, one table for what it accepts and one for what it
 * refuses. The first compares the decoded id and action names, the second the error text and the
 * emptied output. Each row gets a fresh Manifest, so nothing carries over from the row before.
 */
#include "cli/manifest.h"

#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

TEST(ParseManifest, ReadsIdAndActionNames) {
  const std::string scaffolded =
      "id: demo\nagent:\n  ref: REPLACE_WITH_AGENT_REF\nui:\n  entry: index.html\n"
      "actions:\n  - name: hello\n    action: hello\nversion: \"0.1.0\"\n";
  struct Case {
    std::string text;
    std::string id;
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {scaffolded, "demo", {"hello"}},
      {"", "", {}},
      {"---\n", "", {}},
      {"id: ~\n", "", {}},
      {"id: 42\nactions: []\n", "42", {}},
      {"actions:\n  - name: Hello\n  - {action: x}\n  -\n  - name: b\n", "", {"Hello", "", "b"}},
      {"id: x\nactions: ~\nother: [1, 2]\n", "x", {}},
  };
  for (const Case& tc : cases) {
    Manifest m;
    base::Error err = parseManifest(tc.text, &m);
    ASSERT_TRUE(err.ok()) << tc.text << ": " << err.message();
    EXPECT_EQ(m.id, tc.id) << tc.text;
    EXPECT_EQ(m.action_names, tc.actions) << tc.text;
  }
  // Matching is by exact bytes: "hello" does not find "Hello".
  Manifest m;
  ASSERT_TRUE(parseManifest("id: a\nactions:\n  - name: Hello\n", &m).ok());
  EXPECT_TRUE(m.DeclaresAction("Hello"));
  EXPECT_FALSE(m.DeclaresAction("hello"));
}

TEST(ParseManifest, RefusesWrongShapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"id: [a, b]\n", "line 1: `id` must be a text, not a list"},
      {"id:\n  x: 1\n", "line 2: `id` must be a text, not a mapping"},
      {"- a\n- b\n", "line 1: the manifest must be a mapping, not a list"},
      {"id: a\nactions: hello\n", "line 2: `actions` must be a list, not a text"},
      {"actions:\n  - hello\n", "line 2: an entry of `actions` must be a mapping, not a text"},
      {"actions:\n  - name: [x]\n", "line 2: an action's `name` must be a text, not a list"},
      {"id: a\nid: b\n", "line 2: mapping key \"id\" already defined at line 1"},
      {"id: [unclosed\n", "yaml: line "},
  };
  for (auto [text, want] : cases) {
    Manifest m;
    base::Error err = parseManifest(text, &m);
    ASSERT_FALSE(err.ok()) << text;
    // rfind from position 0 is a prefix test. The last row relies on it: the wording after "yaml:
    // line " belongs to the YAML library.
    EXPECT_EQ(err.message().rfind(want, 0), 0u) << text << " gave: " << err.message();
    // Not trivial for "id: a\nactions: hello\n", where the id was already read when `actions`
    // failed.
    EXPECT_TRUE(m.id.empty());
  }
}

}  // namespace
}  // namespace korvel::cli
