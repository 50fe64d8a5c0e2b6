/*
 * Checks a strict JSON reader and its matching writers against literal inputs and exact outputs.
 * The grammar tests run each text through validation, full parsing and compaction, which must
 * agree on what is accepted. The value tests look at the resulting tree, where raw spans of the
 * source stand beside decoded text, and hold the shallow and callback readers to the same results.
 * The rest covers typed member lookup, compaction, quoting and object building. Each test sets up
 * its own values, so their order does not matter.
 */
#include "base/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>

namespace korvel::base::json {
namespace {

using ::testing::HasSubstr;

// Valid, Parse and Compact must give the same verdict on each text, so a change that makes one of
// them laxer or stricter than the others fails here.
TEST(JsonGrammar, AcceptsExactlyOneStrictValue) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The last case passes a length of 4 because a string built from the bare literal would stop at
  // the NUL and become the valid text [1].
  const Case cases[] = {
      {"null", true},
      {" \t\r\n{\"a\":1} \n", true},
      {"[]", true},
      {"{}", true},
      {"-0", true},
      {"0.5e+10", true},
      {"1.5E-3", true},
      {"\"\\u00e9\\/\\b\\f\"", true},
      {"\"\xff\xfe\"", true},  // invalid UTF-8 inside a string is accepted
      {"[1,[2,{\"a\":[]}],true,false,null]", true},
      {"", false},
      {"   ", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"[,1]", false},
      {"01", false},
      {"-01", false},
      {"NaN", false},
      {"Infinity", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e", false},
      {"-", false},
      {"\"a\x01\"", false},
      {"\"a\nb\"", false},
      {"\"\\x\"", false},
      {"\"\\u12g4\"", false},
      {"\"abc", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"{'a':1}", false},
      {"[1] x", false},
      {"{\"a\":1}{}", false},
      {"tru", false},
      {"nul", false},
      {"[1 2]", false},
      {"{\"a\":1 \"b\":2}", false},
      {std::string("[1]\0", 4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Valid(c.text), c.valid) << c.text;
    Value v;
    EXPECT_EQ(Parse(c.text, &v).ok(), c.valid) << c.text;
    std::string out;
    EXPECT_EQ(Compact(c.text, &out).ok(), c.valid) << c.text;
  }
}

TEST(JsonGrammar, ErrorsSayWhatAndWhere) {
  Value v;
  // Input that just stops is compared in full: this message carries no offset, unlike the one for
  // a misplaced byte.
  EXPECT_EQ(Parse("[1,", &v).message(), "json: unexpected end of JSON input");
  Error err = Parse("{\"a\":1,}", &v);
  EXPECT_THAT(err.message(), HasSubstr("'}'"));
  // Offsets count bytes from zero: in {"a":1,} the comma is byte 6 and the unexpected brace byte
  // 7.
  EXPECT_THAT(err.message(), HasSubstr("offset 7"));
  EXPECT_THAT(Parse("[1] x", &v).message(), HasSubstr("after top-level value"));
}

TEST(JsonGrammar, FailedParseLeavesOutputUntouched) {
  Value v;
  ASSERT_TRUE(Parse("{\"k\":\"v\"}", &v).ok());
  // This text breaks off after its key has been read, yet v must still hold the whole first tree
  // and not a half-filled one.
  EXPECT_FALSE(Parse("{\"k\":", &v).ok());
  ASSERT_NE(v.Find("k"), nullptr);
  EXPECT_EQ(v.Find("k")->text, "v");
}

TEST(JsonGrammar, TopLevelNullParsesAsNull) {
  Value v;
  // Starts from a type other than null, so that is_null() below can only be the work of the parse.
  v.type = Type::kObject;
  ASSERT_TRUE(Parse(" null ", &v).ok());
  EXPECT_TRUE(v.is_null());
  EXPECT_EQ(v.raw, "null");
  // Find on a value that is not an object gives nullptr, so a caller need not test the type first.
  EXPECT_EQ(v.Find("verb"), nullptr);
}

TEST(JsonGrammar, NestingIsBoundedWithoutExhaustingTheStack) {
  // nested(2) is "[[]]": the depth is the number of brackets open at once, and the innermost array
  // is empty.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Value v;
  EXPECT_TRUE(Parse(nested(kMaxDepth), &v).ok());
  EXPECT_THAT(Parse(nested(kMaxDepth + 1), &v).message(), HasSubstr("max depth"));
  // Far deeper than any call stack would survive, and unterminated.
  std::string hostile(2'000'000, '[');
  // The text is invalid at any depth limit; what counts is that the call returns instead of
  // overflowing the stack.
  EXPECT_FALSE(Valid(hostile));
  std::string objects;
  // Each round opens another object as the value of the one before, so nesting is tried through
  // members as well as elements.
  for (int i = 0; i < 200'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(Parse(objects, &v).ok());
}

TEST(JsonValue, KeepsRawSpansAndSourceOrder) {
  const std::string text = " { \"b\" : [1, 2.50 ] ,\"a\":{\"x\" : null}, \"s\":\"q\\\"\\u0041\" , \"n\":-1e3 } ";
  Value v;
  ASSERT_TRUE(Parse(text, &v).ok());
  ASSERT_EQ(v.type, Type::kObject);
  // One blank stands at each end of the text, so the object's span is the text without its first
  // and last byte. Blanks inside a value stay in its raw span.
  EXPECT_EQ(v.raw, text.substr(1, text.size() - 2));
  ASSERT_EQ(v.members.size(), 4u);
  EXPECT_EQ(v.members[0].first, "b");
  EXPECT_EQ(v.members[1].first, "a");
  EXPECT_EQ(v.members[2].first, "s");
  EXPECT_EQ(v.members[3].first, "n");
  const Value& b = v.members[0].second;
  EXPECT_EQ(b.raw, "[1, 2.50 ]");
  ASSERT_EQ(b.elements.size(), 2u);
  EXPECT_EQ(b.elements[1].raw, "2.50");
  // A number's text is its source spelling, not a converted value: 2.50 keeps its zero, and -1e3
  // below stays as written.
  EXPECT_EQ(b.elements[1].text, "2.50");
  EXPECT_EQ(v.members[1].second.raw, "{\"x\" : null}");
  EXPECT_TRUE(v.members[1].second.Find("x")->is_null());
  EXPECT_EQ(v.members[2].second.raw, "\"q\\\"\\u0041\"");
  EXPECT_EQ(v.members[2].second.text, "q\"A");
  EXPECT_EQ(v.members[3].second.text, "-1e3");
}

TEST(JsonValue, ShallowParseKeepsNestedValuesRawOnly) {
  const std::string text = R"({"verb":"q","args":{"a":[1,{"b":2}]},"list":[ 1 , [2] ],"n":3})";
  Value v;
  ASSERT_TRUE(ParseShallow(text, &v).ok());
  ASSERT_EQ(v.members.size(), 4u);
  EXPECT_EQ(v.Find("verb")->text, "q");
  EXPECT_EQ(v.Find("n")->text, "3");
  const Value* args = v.Find("args");
  EXPECT_EQ(args->type, Type::kObject);
  EXPECT_EQ(args->raw, R"({"a":[1,{"b":2}]})");
  // An empty vector here means "not expanded", not "no members": whoever needs the inside has to
  // parse raw again.
  EXPECT_TRUE(args->members.empty());
  const Value* list = v.Find("list");
  EXPECT_EQ(list->type, Type::kArray);
  EXPECT_EQ(list->raw, "[ 1 , [2] ]");
  EXPECT_TRUE(list->elements.empty());
  // Nested text is still checked in full.
  EXPECT_FALSE(ParseShallow(R"({"args":{"a":[1,]}})", &v).ok());
  // The depth limit holds for nested text too, although no values are built from it.
  EXPECT_FALSE(ParseShallow(std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']'), &v).ok());
  // A top-level array is expanded by one level just as an object is: [1] stays raw, and the scalar
  // 2 gets its text.
  ASSERT_TRUE(ParseShallow("[[1],2]", &v).ok());
  ASSERT_EQ(v.elements.size(), 2u);
  EXPECT_EQ(v.elements[0].raw, "[1]");
  EXPECT_EQ(v.elements[1].text, "2");
}

TEST(JsonValue, ParseMembersHandsOverWhatParseShallowWouldBuild) {
  struct Case {
    std::string text;
    Type top;
    bool ok;
  };
  // The first case mixes the value kinds and adds a key with an escape and one in UTF-8, so keys
  // must arrive decoded as they are in the tree. The array, string and null cases show that the
  // top type is reported for other values than objects.
  const Case cases[] = {
      {R"({"verb":"q\u0041","args":{"a":[1,{"b":2}]},"list":[ 1 , [2] ],"n":-3,"b":true,"z":null,)"
       R"("k\u0065y":1,)" "\"caf\xC3\xA9\":2}",
       Type::kObject, true},
      {R"( { } )", Type::kObject, true},
      {R"([{"verb":"q"},2])", Type::kArray, true},
      {R"("text")", Type::kString, true},
      {"null", Type::kNull, true},
      {R"({"verb":"q","args":{"a":[1,]}})", Type::kObject, false},  // an error after a member
      {R"({"verb":"q"} trailing)", Type::kObject, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, Value>> got;
    // No case has a bool at the top, so the check on top shows that it was set, even in the cases
    // that end in an error.
    Type top = Type::kBool;
    Error err = ParseMembers(c.text, &top, [&](std::string_view key, Value& v) {
      // Key and value are copied so that they can be compared once the call has returned.
      got.emplace_back(std::string(key), v);
    });
    EXPECT_EQ(err.ok(), c.ok);
    EXPECT_EQ(top, c.top);
    Value want;
    if (!c.ok) continue;
    ASSERT_TRUE(ParseShallow(c.text, &want).ok());
    ASSERT_EQ(got.size(), want.members.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Value& g = got[i].second;
      const Value& w = want.members[i].second;
      EXPECT_EQ(got[i].first, want.members[i].first);
      EXPECT_EQ(g.type, w.type);
      EXPECT_EQ(g.raw, w.raw);
      EXPECT_EQ(g.text, w.text);
      EXPECT_EQ(g.boolean, w.boolean);
      // The values handed over are shallow as well: a nested object or array comes as raw text
      // only.
      EXPECT_TRUE(g.members.empty() && g.elements.empty());
    }
  }
  // What came before a syntax error was handed over.
  size_t n = 0;
  Type top;
  // The error lies inside the value of "args", so only "verb" reaches the callback. A caller that
  // acts on members as they come must be ready to undo that when the call returns an error.
  EXPECT_FALSE(ParseMembers(R"({"verb":"q","args":{"a":[1,]}})", &top,
                            [&](std::string_view, Value&) { ++n; }).ok());
  EXPECT_EQ(n, 1u);
}

TEST(JsonValue, FindFoldsAsciiCaseAndLastDuplicateWins) {
  Value v;
  ASSERT_TRUE(Parse(R"({"Verb":"a","other":1,"verb":"b","VERB":"c","kind":"x"})", &v).ok());
  ASSERT_NE(v.Find("verb"), nullptr);
  // "Verb", "verb" and "VERB" all match, and the last of them in source order holds "c".
  EXPECT_EQ(v.Find("verb")->text, "c");
  EXPECT_EQ(v.Find("KiNd")->text, "x");
  // Folding case does not loosen the length: neither a longer nor a shorter name matches.
  EXPECT_EQ(v.Find("verbs"), nullptr);
  EXPECT_EQ(v.Find("ver"), nullptr);
  Value arr;
  ASSERT_TRUE(Parse(R"([{"verb":"a"}])", &arr).ok());
  EXPECT_EQ(arr.Find("verb"), nullptr);  // not an object
}

TEST(JsonValue, UnquotesEscapesAndRepairsBadText) {
  struct Case {
    std::string literal;
    std::string want;
  };
  const Case cases[] = {
      {R"("a\"\\\/\b\f\n\r\tz")", "a\"\\/\b\f\n\r\tz"},
      {R"("\u00e9\u4e2d")", "\xC3\xA9\xE4\xB8\xAD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                 // surrogate pair
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},                         // lone high
      {R"("\ude00")", "\xEF\xBF\xBD"},                           // lone low
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},                 // high, then not a low
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},                    // invalid byte
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // truncated sequence
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xF0\x9F\x98\x80 ok\"", "\xF0\x9F\x98\x80 ok"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    Value v;
    ASSERT_TRUE(Parse(c.literal, &v).ok()) << c.literal;
    EXPECT_EQ(v.text, c.want) << c.literal;
    // Repair touches text only; raw stays byte for byte what was read.
    EXPECT_EQ(v.raw, c.literal);
  }
  Value obj;
  ASSERT_TRUE(Parse(R"({"\u0076erb":"x"})", &obj).ok());  // keys are unquoted too
  EXPECT_EQ(obj.Find("verb")->text, "x");
}

// Long strings are scanned many bytes at a time: whatever ends a plain run
// is found at every place in it, including past the first sixteen bytes.
TEST(JsonValue, LongStringsAreReadByteExactWhereverTheSpecialByteIs) {
  // Forty bytes make two runs of sixteen and a rest of eight, and the special byte visits all 41
  // places from before the first to after the last.
  const std::string pad(40, 'a');
  for (size_t at = 0; at <= pad.size(); ++at) {
    SCOPED_TRACE(::testing::Message() << "at " << at);
    const std::string head = pad.substr(0, at), tail = pad.substr(at);
    struct Case {
      std::string inside;  // what stands at `at` in the literal
      std::string want;    // what it reads as; "" for a refused literal
    };
    const Case cases[] = {
        {"", ""},
        {"\\n", "\n"},
        {"\\u00e9", "\xC3\xA9"},
        {"\xC3\xA9", "\xC3\xA9"},  // kept as it is
        {"\xFF", "\xEF\xBF\xBD"},  // repaired
        {"\x7F", "\x7F"},
        {"\x1F", ""},  // a control character
    };
    for (const Case& c : cases) {
      const std::string literal = "\"" + head + c.inside + tail + "\"";
      Value v;
      Error err = Parse(literal, &v);
      // The empty case wants "" as well, so the refused one is told by its input. The offset
      // counts the opening quote: at place 0 the control byte is byte 1 of the literal.
      if (c.inside == "\x1F") {
        EXPECT_THAT(err.message(), HasSubstr(fmt::format("(offset {})", at + 1))) << literal;
        continue;
      }
      ASSERT_TRUE(err.ok()) << literal << ": " << err.message();
      EXPECT_EQ(v.text, head + c.want + tail);
    }
    Value v;
    // Here the closing quote itself is what moves: with at = 0 the first string is empty, with at
    // = 40 the second. A scan that ran past the quote would take in the comma and the next string.
    ASSERT_TRUE(Parse("[\"" + head + "\",\"" + tail + "\"]", &v).ok());  // ends at its quote
    ASSERT_EQ(v.elements.size(), 2u);
    EXPECT_EQ(v.elements[0].text, head);
    EXPECT_EQ(v.elements[1].text, tail);
  }
}

// A caller can put its default in the output before the call: a null or missing member succeeds
// without writing, so the default stands. A GetString that fails on the type leaves the output
// alone too.
TEST(JsonGet, NullAndAbsentLeaveOutputWrongTypeIsAnError) {
  Value v;
  ASSERT_TRUE(Parse(R"({"verb":"run","kind":null,"bound":7,"flag":true,"num":5,"str":"5"})", &v).ok());
  std::string s = "keep";
  EXPECT_TRUE(GetString(v, "kind", &s).ok());
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(GetString(v, "missing", &s).ok());
  EXPECT_EQ(s, "keep");
  // The getters fold ASCII case as Find does, so "VERB" reads the member "verb".
  EXPECT_TRUE(GetString(v, "VERB", &s).ok());
  EXPECT_EQ(s, "run");
  Error err = GetString(v, "num", &s);
  EXPECT_EQ(err.message(), "json: cannot unmarshal number into field \"num\" of type string");
  EXPECT_EQ(s, "run");

  // An optional keeps "not given" apart from zero: after a null member it is still empty.
  std::optional<int64_t> n;
  EXPECT_TRUE(GetInt64(v, "kind", &n).ok());
  EXPECT_FALSE(n.has_value());
  EXPECT_TRUE(GetInt64(v, "bound", &n).ok());
  EXPECT_EQ(n, 7);
  // Digits in a string are not converted; the JSON type alone decides.
  EXPECT_EQ(GetInt64(v, "str", &n).message(),
            "json: cannot unmarshal string into field \"str\" of type int64");

  std::optional<bool> b;
  EXPECT_TRUE(GetBool(v, "missing", &b).ok());
  EXPECT_FALSE(b.has_value());
  EXPECT_TRUE(GetBool(v, "flag", &b).ok());
  EXPECT_EQ(b, true);
  EXPECT_FALSE(GetBool(v, "verb", &b).ok());
}

TEST(JsonGet, Int64IsStrict) {
  struct Case {
    std::string literal;
    std::optional<int64_t> want;  // nullopt: an error
  };
  // Both ends of the range fit, and one step past either is refused rather than wrapped or
  // clamped. 1.0 and 1e2 are refused although their values are whole, so it is the spelling that
  // has to be an integer.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const Case& c : cases) {
    Value v;
    ASSERT_TRUE(Parse("{\"bound\":" + c.literal + "}", &v).ok()) << c.literal;
    std::optional<int64_t> n;
    Error err = GetInt64(v, "bound", &n);
    if (c.want) {
      EXPECT_TRUE(err.ok()) << c.literal;
      EXPECT_EQ(n, c.want) << c.literal;
    } else {
      // The message quotes the literal here, while a number read as a string is reported by its
      // kind alone.
      EXPECT_EQ(err.message(),
                "json: cannot unmarshal number " + c.literal + " into field \"bound\" of type int64");
      EXPECT_FALSE(n.has_value()) << c.literal;
    }
  }
}

TEST(JsonCompact, DropsOnlyInsignificantWhiteSpace) {
  struct Case {
    std::string in, want, want_escaped;
  };
  const Case cases[] = {
      {" { \"a b\" : [ 1e2 , 1.0, -0 ] ,\n\t\"c\" : \"\\u0041 \\n<&>\" } ",
       R"({"a b":[1e2,1.0,-0],"c":"\u0041 \n<&>"})",
       R"({"a b":[1e2,1.0,-0],"c":"\u0041 \n\u003c\u0026\u003e"})"},
      {"\"\\\\\" ", R"("\\")", R"("\\")"},
      {"[ \"\xE2\x80\xA8 \xff\" ]", "[\"\xE2\x80\xA8 \xff\"]", "[\"\\u2028 \xff\"]"},
      {"null", "null", "null"},
  };
  for (const Case& c : cases) {
    // Starts with old content to show that the output is replaced and not appended to.
    std::string out = "stale";
    ASSERT_TRUE(Compact(c.in, &out).ok()) << c.in;
    EXPECT_EQ(out, c.want);
    ASSERT_TRUE(CompactEscaped(c.in, &out).ok()) << c.in;
    EXPECT_EQ(out, c.want_escaped);
  }
  std::string out;
  EXPECT_FALSE(Compact("{\"a\":1,}", &out).ok());
  EXPECT_FALSE(CompactEscaped("[1] [2]", &out).ok());
}

TEST(JsonQuote, EscapesWhatTheEncoderEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain é 中", "\"plain é 中\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\u0008\\u000c\\u0001\\u001f\x7f\""},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"a\xFF" "b\xC3", R"("a\ufffdb\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {std::string(1, '\0'), R"("\u0000")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
    // What is written reads back as the text, bad bytes repaired.
    Value v;
    ASSERT_TRUE(Parse(c.want, &v).ok()) << c.want;
    // The same amid long plain text, at every place (scanned many bytes at
    // a time).
    const std::string pad(33, 'p');
    // Drops the outer quotes of the expected literal so that the rest can be set between the two
    // halves of the pad.
    const std::string inner = c.want.substr(1, c.want.size() - 2);
    for (size_t at = 0; at <= pad.size(); ++at)
      ASSERT_EQ(Quote(pad.substr(0, at) + c.in + pad.substr(at)),
                "\"" + pad.substr(0, at) + inner + pad.substr(at) + "\"")
          << c.in << " at " << at;
  }
  Value v;
  // Escaping < and U+2028 changes only the spelling: parsing gives back the same text.
  ASSERT_TRUE(Parse(Quote("x\n<y>\xE2\x80\xA8"), &v).ok());
  EXPECT_EQ(v.text, "x\n<y>\xE2\x80\xA8");
}

TEST(JsonObjectWriter, WritesMembersInOrder) {
  ObjectWriter w;
  // Each call returns the writer, so calls chain. Raw puts its text in unquoted and therefore has
  // to be given finished JSON.
  w.String("outcome", "ok").Int("bound", -5).Bool("done", false).Null("none").Raw("summary", "[1,{}]");
  w.String("error", "<\"x\">");
  EXPECT_EQ(w.Finish(),
            R"({"outcome":"ok","bound":-5,"done":false,"none":null,"summary":[1,{}],)"
            R"("error":"\u003c\"x\"\u003e"})");
  // With no members added, the braces are still written.
  EXPECT_EQ(ObjectWriter().Finish(), "{}");
}

}  // namespace
}  // namespace korvel::base::json
