/*
 * Checks Validate and validActionName against tables of literal inputs. The Validate table feeds
 * whole requests, several of which break more than one rule, so it pins the order of the rules as
 * well as their results. The name table tests the character set on its own, without a request
 * around it.
 */
#include "brokeruds/validate.h"

#include <gtest/gtest.h>

namespace korvel::brokeruds {
namespace {

// Arguments run kind, verb, action, out path, in path; all are strings, so a swapped pair would
// still compile.
Request make(std::string kind, std::string verb, std::string action, std::string out_path,
             std::string in_path) {
  Request r;
  r.Kind = std::move(kind);
  r.Verb = std::move(verb);
  r.Action = std::move(action);
  r.OutPath = std::move(out_path);
  r.InPath = std::move(in_path);
  return r;
}

TEST(Validate, RulesInOrder) {
  // A default-constructed Error is the success value, the same one that Validate returns.
  const base::Error ok;
  struct Case {
    Request r;
    base::Error want;
  };
  const Case cases[] = {
      // The verb comes first, whatever else is wrong.
      {make("action", "", "a/b", "/o", "/i"), ErrVerbRequired},
      {make("", "", "", "", ""), ErrVerbRequired},
      // file rules: empty, "file" and unknown kinds alike.
      {make("", "query", "", "/o", ""), ok},
      {make("file", "query", "", "", ""), ErrOutPathRequired},
      {make("file", "query", "", "/o", "/i"), ErrPathsExclusive},
      {make("file", "query", "", "", "/i"), ok},
      {make("weird", "query", "", "", ""), ErrOutPathRequired},
      {make("weird", "query", "", "/o", "/i"), ErrPathsExclusive},
      {make("ACTION", "query", "", "", ""), ErrOutPathRequired},  // kinds are exact
      // mcp: no paths at all, one sentinel for both.
      {make("mcp", "query", "", "", ""), ok},
      {make("mcp", "query", "", "", "/i"), ErrMCPPaths},
      {make("mcp", "query", "", "/o", ""), ErrMCPPaths},
      // action: name first, then paths.
      {make("action", "action", "", "/o", "/i"), ErrActionRequired},
      {make("action", "action", "a b", "", "/i"), ErrActionCharset},
      {make("action", "query", "ns:do-it.beta", "", ""), ok},
      {make("action", "query", "Tool_1", "", ""), ok},
      {make("action", "action", "x", "", "/i"), ErrActionPaths},
      {make("action", "action", "x", "/o", "/i"), ErrActionPaths},
      {make("action", "action", "x", "/o", ""), ok},
      {make("action", "query", "x", "/o", ""), ErrActionPaths},
      {make("action", "fold_write", "x", "/o", ""), ErrActionPaths},
      {make("action", "delete", "x", "", ""), ok},  // verbs are judged later
  };
  for (const Case& c : cases) {
    // Names the failing row by its fields, since all rows share the same assertion.
    SCOPED_TRACE("kind=" + c.r.Kind + " verb=" + c.r.Verb + " action=" + c.r.Action +
                 " out=" + c.r.OutPath + " in=" + c.r.InPath);
    base::Error got = Validate(c.r);
    EXPECT_TRUE(got.SameAs(c.want)) << "got: " << got.ToString()
                                    << "\nwant: " << c.want.ToString();
  }
}

TEST(Validate, ActionNameCharset) {
  // The name ".." passes: the rule limits characters only and does not look at what they spell.
  for (const char* good : {"a", "ns:do-it.beta", "Tool_1", "0", "..", "a:b:c", "-_.:"})
    EXPECT_TRUE(validActionName(good)) << good;
  // The explicit length 3 keeps the NUL byte inside the string; built from the bare literal it
  // would stop at "a", which is a valid name. The two line-break rows show that the match covers
  // the whole text, and the escaped bytes are UTF-8 letters outside ASCII.
  const std::string bad[] = {"",      "a/b",        "a b",        "a%2Fb", "a?b",
                             "a\n",   "\na",        "caf\xC3\xA9", "a\tb",  std::string("a\0b", 3),
                             "a+b",   "\xEF\xBC\xA1"};  // fullwidth A
  for (const std::string& name : bad) EXPECT_FALSE(validActionName(name)) << name;
}

}  // namespace
}  // namespace korvel::brokeruds
