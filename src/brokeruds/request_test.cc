/*
 * Exercises the request codec in both directions. Decoding cases compare the whole record, so a
 * field that should have stayed empty counts as much as one that was filled, and failures must
 * leave nothing behind. Encoding cases compare the exact text, which pins down member order,
 * omission and escaping.
 */
#include "brokeruds/request.h"

#include <gtest/gtest.h>

namespace korvel::brokeruds {
namespace {

TEST(DecodeRequest, FieldRules) {
  struct Case {
    const char* name;
    std::string body;
    Request want;
  };
  // Starts from an empty record, so a case names only the fields it expects to be set.
  auto req = [](auto fill) {
    Request r;
    fill(r);
    return r;
  };
  const Case cases[] = {
      {"all keys by wire name",
       R"({"kind":"action","verb":"action","args":[1],"out_path":"/o","in_path":"/i",)"
       R"("method":"m","action":"a","params_json":{},"traceparent":"t","auth_token":"k",)"
       R"("exchange_handle":"h","run_id":"r"})",
       req([](Request& r) {
         // The braces fill Request by position, so the values follow its declaration order; since
         // every member is a string, reordering them there would still compile and shift the
         // values.
         r = {"action", "action", "[1]", "/o", "/i", "m", "a", "{}", "t", "k", "h", "r"};
       })},
      {"keys in any letter case", R"({"KIND":"action","Verb":"query","Auth_Token":"k"})",
       req([](Request& r) {
         r.Kind = "action";
         r.Verb = "query";
         r.AuthToken = "k";
       })},
      // U+212A KELVIN SIGN and U+017F LONG S fold onto k and s.
      {"unicode folding", "{\"\xE2\x84\xAAind\":\"action\",\"arg\xC5\xBF\":true}",
       req([](Request& r) {
         r.Kind = "action";
         r.Args = "true";
       })},
      {"last duplicate stands", R"({"verb":"a","VERB":"b","args":1,"Args":[2]})",
       req([](Request& r) {
         r.Verb = "b";
         r.Args = "[2]";
       })},
      {"null leaves text empty, raw holds null",
       R"({"verb":null,"action":null,"params_json":null,"args" : null })", req([](Request& r) {
         r.ParamsJSON = "null";
         r.Args = "null";
       })},
      {"a later null does not erase an earlier text", R"({"verb":"a","verb":null})",
       req([](Request& r) { r.Verb = "a"; })},
      {"raw bytes kept exactly", "{\"params_json\": { \"a\" : [1, 2.50, \"<\\u0041>\"] }\n}",
       req([](Request& r) { r.ParamsJSON = "{ \"a\" : [1, 2.50, \"<\\u0041>\"] }"; })},
      {"unknown keys ignored", R"({"verb":"v","zzz":{"deep":[1,{"x":null}]},"kindx":"no"})",
       req([](Request& r) { r.Verb = "v"; })},
      {"escapes in text unquoted", R"({"action":"a\u00e9\n"})",
       req([](Request& r) { r.Action = "a\xC3\xA9\n"; })},
      {"top-level null is an empty request", "null", Request()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request got;
    // A leftover value shows that decoding empties the record first: in a case whose body has no
    // run_id, it would otherwise survive and break the comparison.
    got.RunID = "stale";
    base::Error err = DecodeRequest(c.body, &got);
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(got, c.want);
  }
}

TEST(DecodeRequest, RejectsWrongTypesAndNonObjects) {
  const char* cases[] = {
      R"({"verb":1})",          R"({"auth_token":true})",
      R"({"kind":{}})",         R"({"out_path":["/x"]})",
      // A type mismatch anywhere fails the whole request, even if overwritten.
      R"({"verb":5,"verb":"action"})",
      R"({"verb":"action","run_id":0})",
      "[]",                     "\"text\"",
      "42",                     "true",
      "",                       "{",
      R"({"verb":"a"} trailing)",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    Request got;
    EXPECT_FALSE(DecodeRequest(body, &got).ok());
    // Matters most where a good member precedes the bad one: with "verb":"action" and then
    // "run_id":0, Verb is already filled when the mismatch is found and has to be emptied again.
    EXPECT_EQ(got, Request());
  }
}

TEST(EncodeRequest, VerbAlwaysOtherEmptiesLeftOutRawCompacted) {
  std::string out;
  ASSERT_TRUE(EncodeRequest(Request(), &out).ok());
  EXPECT_EQ(out, R"({"verb":""})");

  // The fields are assigned out of declaration order, while the expected text follows the wire
  // table: kind, verb, action, params_json, run_id.
  Request r;
  r.RunID = "r";
  r.Kind = "action";
  r.Verb = "action";
  r.ParamsJSON = " { \"a\" : [ 1 , \"<b>\" ] } ";
  r.Action = "x";
  ASSERT_TRUE(EncodeRequest(r, &out).ok());
  EXPECT_EQ(out,
            R"({"kind":"action","verb":"action","action":"x",)"
            R"("params_json":{"a":[1,"\u003cb\u003e"]},"run_id":"r"})");

  // Compaction of this value fails, and EncodeRequest then returns before it assigns its output.
  r.Args = "{oops";
  EXPECT_FALSE(EncodeRequest(r, &out).ok());
}

}  // namespace
}  // namespace korvel::brokeruds
