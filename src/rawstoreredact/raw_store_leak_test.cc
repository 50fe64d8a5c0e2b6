/*
 * Runs the classifier and its two helper steps over tables of literal error texts. The first test
 * goes through the whole path, from mixed-case input to the final sentence, and includes near
 * misses that must yield nothing. The second calls the cause finder directly, without the runtime
 * pattern that guards it in the classifier, and the third checks the lower-casing on its own.
 * Where a text fits several rules, the expected sentence pins their order.
 */
#include "rawstoreredact/raw_store_leak.h"
#include "rawstoreredact/raw_store_leak_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::rawstoreredact {
namespace {

// The expected sentences are written out again because the originals are local to
// raw_store_leak.cc. A change of wording has to be made in both places.
const std::string kAttribute = "the requested attribute is not currently available on this type";
const std::string kColumnType =
    "the supplied value did not match the expected column type; please retry or contact support";
const std::string kNoDataSource = "no data source is configured for this type yet";
const std::string kNotProvisioned = "this workspace's data store has not been provisioned yet";
const std::string kConstraint = "a data constraint was violated; please retry or contact support";
const std::string kDataSource =
    "the underlying data source could not be queried; please retry or contact support";
const std::string kRuntime =
    "the connector runtime is temporarily unavailable; please retry or contact support";
const std::string kDocument =
    "the document could not be processed; please retry or contact support";
const std::string kDigestCleared =
    "connector image digest is null or cleared; the connector cannot start until an operator "
    "records a digest";
const std::string kUnaddressable =
    "connector image digest is unaddressable; the connector cannot start until the image "
    "reference is corrected";
const std::string kContainment =
    "host cannot contain connector worker (isolation unavailable); the connector cannot start "
    "until containment is available";
const std::string kPull =
    "connector image pull failed (image could not be obtained); the connector cannot start until "
    "the image is obtainable";

// Shared by the two table tests; in the second, an empty `want` means that no cause was found.
struct LeakCase {
  std::string text;
  std::string want;  // empty: not a leak
};

// Several texts sit on an edge. The column-of-relation text also fits the missing-relation
// pattern, so it fails if those two classes swap places. The org_ name has upper-case digits and
// matches only once lowered. "spawn: unprivileged user namespaces" first matches as a runtime text
// and then gets the containment sentence. "restart worker" must not match, since no word boundary
// precedes "start".
TEST(ClassifyRawStoreLeak, FirstMatchingClassDecides) {
  const std::vector<LeakCase> cases = {
      // missing columns
      {R"(ERROR: column "foo" does not exist (SQLSTATE 42703))", kAttribute},
      {R"(pq: column "x" of relation "acme_items" does not exist)", kAttribute},  // before relations
      {"COLUMN t.Col_1\n DOES NOT EXIST", kAttribute},
      // input syntax
      {R"(invalid input syntax for type uuid: "abc")", kColumnType},
      {R"(ERROR: invalid input syntax for integer:"")", kColumnType},
      // relations
      {R"(query failed: relation "acme_widgets" does not exist)", kNoDataSource},
      // schemas and org stores
      {R"(schema "tenant_x" does not exist)", kNotProvisioned},
      {"search_path org_0123456789ABCDEF0123456789abcdef missing", kNotProvisioned},
      // constraints
      {R"(insert violates foreign key constraint "fk_a")", kConstraint},
      {"violates not-null constraint", kConstraint},
      {"VIOLATES  EXCLUSION\tCONSTRAINT", kConstraint},
      // raw tables
      {"select * from github_issues where 1", kDataSource},
      {"copy to orlithmail_messages failed", kDataSource},
      {"m365_calendar_events", kDataSource},
      {"lookup in MCP_TOOL failed", kDataSource},
      // connector runtime
      {"dial unix /run/w.sock: connect: no such file or directory", kRuntime},
      {"lstat /var/lib/x: permission denied", kRuntime},
      {"socket path /run/very/long.sock is too long for af_unix", kRuntime},
      {"worker lease expired", kRuntime},
      {"Spawn: exit status 1", kRuntime},
      {"spawn: unprivileged user namespaces are disabled", kContainment},
      {"start worker: connector image digest is null or cleared", kDigestCleared},
      {"start worker: image tag-addressed", kUnaddressable},
      {"dial worker: image source unreachable", kPull},
      // stored document keys
      {"open 123E4567-e89b-12d3-a456-426614174000/123e4567-e89b-12d3-a456-426614174001.PDF: gone",
       kDocument},
      // the Latin capital I with dot lower-cases to a plain i
      {"relat\xC4\xB0on \"t\" does not exist", kNoDataSource},
      // not leaks
      {"dial tcp 127.0.0.1:443: connect: connection refused", ""},
      {"relation does not exist", ""},
      {"org_0123456789abcdef0123456789abcde", ""},   // 31 hex digits
      {"lstatus unknown; restart worker later", ""},  // no word boundary
      {"githubissues and slack-app", ""},
      {"error: spawn: failed", ""},  // only at the start
      {"socket path /run/x.sock\nfor af_unix", ""},
      {"", ""},
  };
  for (const LeakCase& c : cases) {
    auto got = ClassifyRawStoreLeak(c.text);
    if (c.want.empty()) {
      // *got is evaluated only when the expectation fails, that is, when there is a value to
      // print.
      EXPECT_FALSE(got.has_value()) << c.text << " -> " << *got;
    } else {
      // ASSERT ends the test here on a missing value, so the next line never reads an empty
      // optional.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// The inputs are already lower-case, as the function requires. Two of them satisfy two rules at
// once: "null or cleared" must win over "tag-addressed", and "cannot provide containment" over
// "image source refused".
TEST(NeverStartedConnectorFailureReplacement, SubstringRulesInOrder) {
  const std::vector<LeakCase> cases = {
      {"connector image digest is null or cleared; tag-addressed", kDigestCleared},
      {"connector container image digest missing", kUnaddressable},
      {"unsupported digest algorithm", kUnaddressable},
      {"non-hexadecimal digest", kUnaddressable},
      {"empty image reference", kUnaddressable},
      {"digest missing for image foo", kUnaddressable},
      {"digest missing", ""},  // needs "image" too
      {"refusing unisolated spawn", kContainment},
      {"cannot provide containment; image source refused", kContainment},
      {"image could not be obtained", kPull},
      {"image source does not hold this digest", kPull},
      {"worker exited", ""},
  };
  for (const LeakCase& c : cases) {
    auto got = neverStartedConnectorFailureReplacement(c.text);
    // value_or folds "no cause" into the empty string that the table uses for it; the two cannot
    // be confused, because none of the function's sentences is empty.
    EXPECT_EQ(got.value_or(""), c.want) << c.text;
  }
}

// Besides the two special letters, the input holds U+00C9, whose lower case is not ASCII, and a
// byte that is never valid UTF-8. Both must come through unchanged.
TEST(LowerForClassification, LowersAsciiAndLettersThatFoldToAscii) {
  EXPECT_EQ(lowerForClassification("AbC \xC4\xB0 \xE2\x84\xAA \xC3\x89 \xff"), "abc i k \xC3\x89 \xff");
}

}  // namespace
}  // namespace korvel::rawstoreredact
