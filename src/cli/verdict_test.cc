/*
 * Pins the verdict rendering to exact output and exit codes, then tests the lenient decoders and
 * the rewording of errors on their own. Expected texts are assembled from the constants below, so
 * a change of wording or spacing in the renderer fails here until the constants match. The main
 * table drives the full path from status and body to text, and the later tests reach the steps
 * that the internal header exposes.
 */
#include "cli/verdict.h"
#include "cli/verdict_internal.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvel::cli {
namespace {

const std::string kAdmitted = "  admitted \u2014 the platform would accept this manifest at publish.\n";
const std::string kRefused = "  REFUSED \u2014 the platform would refuse this manifest at publish time\n";
const std::string kRefusedEnd =
    "\n  This is the platform's own verdict, fetched from the check publish runs.\n";
// Follows the reason line in every could-not-ask output, which is why couldNotAsk appends it.
const std::string kNotAVerdict =
    "  This is NOT a verdict. Nothing here says your manifest is good or bad;\n"
    "  publish will still run its own check.\n";
// Opens with a newline because a hint is set off from the text before it by a blank line.
const std::string k404Hint =
    "\n"
    "  A 404 here usually means --app or --workspace names something this\n"
    "  credential cannot see. Neither is read from app.yaml.\n";
// The token prefixes are written out here, while the renderer takes them from constants, so
// changing a prefix there fails this test.
const std::string k401Hint =
    "\n"
    "  A 401 here means the credential itself was not accepted: a development-\n"
    "  session token (kds_) is the wrong class for this endpoint, and any key\n"
    "  may have expired or been revoked. This verb needs a workspace API key\n"
    "  (starts with kwk_) carrying the apps:author permission \u2014 mint one at\n"
    "  Settings \u2192 Credentials & grants \u2192 API keys.\n";

// Builds the output without hints; rows for 401 and 404 append theirs. The reason is given as it
// should look after neutralising.
std::string couldNotAsk(const std::string& reason) {
  return "  COULD NOT ASK \u2014 the check did not answer: " + reason + "\n" + kNotAVerdict;
}

// Each row gives a status and a body with the exit code and the complete output they must produce.
TEST(RenderVerifyOutcome, Table) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    int code;
    std::string want;
  };
  // Several rows fix the order of the checks. The 302 row has a body that is not JSON yet reports
  // the status, the 404 row with HTML reports the body but keeps its hint, and the 409 and 500
  // rows ignore an isAdmitted of true. The 403 and 422 rows show that an error status alone does
  // not rule out a verdict. In the row with everything, the colour codes vanish while the newline
  // in the message stays.
  const Case cases[] = {
      {"admitted reads only isAdmitted", 200, R"({"isAdmitted":true,"message":42})", 0, kAdmitted},
      {"admitted key in another case", 200, R"({"ISADMITTED":true})", 0, kAdmitted},
      {"refused, whole decode fails, best effort", 200,
       R"({"isAdmitted":false,"message":42,"blockReason":"x"})", 1, kRefused + "  reason: x\n" + kRefusedEnd},
      {"refused, bare", 422, R"({"isAdmitted":false})", 1, kRefused + kRefusedEnd},
      {"refused judged by body on 403", 403, R"({"isAdmitted":false,"message":"no"})", 1,
       kRefused + "  no\n" + kRefusedEnd},
      {"refused, everything", 200,
       R"({"isAdmitted":false,"blockReason":"bad \u001b[31mbind\u001b[0m","message":"fix it\nnow",)"
       R"("bindErrors":[{"category":"c","name":"n","reason":"a\nb"},{"category":"k","name":"m","reason":""}]})",
       1,
       kRefused + "  reason: bad bind\n  fix it\nnow\n  bind errors:\n    - [c] n: a\n      b\n    - [k] m: \n" +
           kRefusedEnd},
      {"whole decode keeps bind errors with empty fields", 200,
       R"({"isAdmitted":false,"bindErrors":[{"category":"c","name":"","reason":"r"}]})", 1,
       kRefused + "  bind errors:\n    - [c] : r\n" + kRefusedEnd},
      {"empty-after-neutralising reason and message are skipped", 200,
       R"({"isAdmitted":false,"blockReason":"\u001b[0m","message":"\t"})", 1, kRefused + kRefusedEnd},
      {"empty object", 200, "{}", 3, couldNotAsk("platform returned 200 with no verdict body")},
      {"JSON null", 200, "null", 3, couldNotAsk("platform returned 200 with no verdict body")},
      {"empty array", 200, "[]", 3, couldNotAsk("platform returned 200 with no verdict body")},
      {"isAdmitted not a boolean", 200, R"({"isAdmitted":"true"})", 3,
       couldNotAsk("platform returned 200 with no verdict body")},
      {"isAdmitted null", 400, R"({"isAdmitted":null})", 3,
       couldNotAsk("platform returned 400 with no verdict body")},
      {"404 with JSON", 404, R"({"error":"not found"})", 3, couldNotAsk("platform returned 404") + k404Hint},
      {"404 with HTML", 404, "<html>nope</html>", 3,
       couldNotAsk("non-JSON response body (status 404)") + k404Hint},
      {"401", 401, R"({"isAdmitted":false})", 3, couldNotAsk("platform returned 401") + k401Hint},
      {"409 with a verdict", 409, R"({"isAdmitted":true})", 3, couldNotAsk("platform returned 409")},
      {"500", 500, R"({"isAdmitted":true})", 3, couldNotAsk("platform returned 500")},
      {"302 before the body", 302, "not json", 3, couldNotAsk("platform returned 302")},
      {"empty body", 200, "", 3, couldNotAsk("non-JSON response body (status 200)")},
  };
  for (const Case& c : cases) {
    // A fresh stream for each row keeps one row's output out of the next comparison, and c.name
    // tells which row failed.
    std::ostringstream out;
    EXPECT_EQ(renderVerifyOutcome(out, c.status, c.body), c.code) << c.name;
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

TEST(RenderCouldNotAsk, NeutralisesTheReasonAndAddsHintsByStatus) {
  std::ostringstream out;
  // The terminal title sequence goes as a whole, its text "pwned" included, and so does the
  // carriage return, which leaves "evil text". Status 0 brings no hint.
  EXPECT_EQ(renderCouldNotAsk(out, "evil\x1b]0;pwned\x07 text\r", 0), 3);
  EXPECT_EQ(out.str(), couldNotAsk("evil text"));
}

TEST(DecodeRefusedVerdictBestEffort, SalvagesWhatItCan) {
  // Of six elements two survive. The first has an empty name, the third a number as its reason,
  // "junk" is not an object, and null decodes to empty fields. The last is kept because unknown
  // members such as "extra" are ignored.
  AppManifestVerification v = decodeRefusedVerdictBestEffort(
      R"({"blockReason":"r","message":{"x":1},"bindErrors":[)"
      R"({"category":"c","name":"","reason":"r"},)"
      R"({"category":"c","name":"n","reason":"r"},)"
      R"({"category":"c","name":"n2","reason":7},)"
      R"("junk",null,)"
      R"({"category":"c3","name":"n3","reason":"r3","extra":true}]})");
  EXPECT_EQ(v.block_reason, "r");
  // An object where a string belongs loses the message only; blockReason above is still recovered.
  EXPECT_FALSE(v.message.has_value());
  ASSERT_TRUE(v.bind_errors.has_value());
  // Fatal on a mismatch, since the lines below index into the list.
  ASSERT_EQ(v.bind_errors->size(), 2u);
  EXPECT_EQ((*v.bind_errors)[0].name, "n");
  EXPECT_EQ((*v.bind_errors)[1].category, "c3");

  // Exact key names only; an object where the list belongs gives none.
  v = decodeRefusedVerdictBestEffort(R"({"blockreason":"r","bindErrors":{"category":"c"}})");
  EXPECT_FALSE(v.block_reason.has_value());
  EXPECT_FALSE(v.bind_errors.has_value());

  v = decodeRefusedVerdictBestEffort("not json");
  EXPECT_FALSE(v.block_reason || v.message || v.bind_errors);
}

TEST(OptionalJSONString, Table) {
  struct Case {
    std::string raw;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", std::nullopt},        {"null", std::nullopt},   {"42", std::nullopt},
      {"{}", std::nullopt},      {R"("")", ""},            {R"("a\nb")", "a\nb"},
      {R"("\u00e9")", "\xc3\xa9"}, {"\"unterminated", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(optionalJSONString(c.raw), c.want) << c.raw;
}

TEST(SanitizeCouldNotAskReason, RewordsRefusalWords) {
  struct Case {
    std::string in, want;
  };
  // The rows cover the longer phrase, the three spellings that are reworded, a mixed-case spelling
  // that is not, and a capital "Connection", which misses the phrase and matches the single word.
  const Case cases[] = {
      {"transport error: dial tcp 127.0.0.1:1: connect: connection refused",
       "transport error: dial tcp 127.0.0.1:1: connect: connection not reachable"},
      {"Refused by peer; REFUSED; refused", "Unavailable by peer; UNAVAILABLE; unavailable"},
      {"ReFuSeD stays", "ReFuSeD stays"},
      {"Connection refused", "Connection unavailable"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeCouldNotAskReason(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace korvel::cli
