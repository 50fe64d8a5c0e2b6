#include "base/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvel::base::url {
namespace {

TEST(UrlParse, ReadsTheParts) {
  struct Case {
    std::string in;
    std::string scheme, host, hostname, port, path, raw_query, fragment;
    bool has_userinfo = false;
    std::string username;
    std::optional<std::string> password;
    std::string opaque;
    bool force_query = false;
  };
  const Case cases[] = {
      {"https://platform.example.com/base", "https", "platform.example.com", "platform.example.com", "",
       "/base", "", ""},
      {"HTTPS://Example.COM/x", "https", "Example.COM", "Example.COM", "", "/x", "", ""},
      {"http://127.0.0.1:8080", "http", "127.0.0.1:8080", "127.0.0.1", "8080", "", "", ""},
      {"http://localhost", "http", "localhost", "localhost", "", "", "", ""},
      {"http://[::1]:8080/p", "http", "[::1]:8080", "::1", "8080", "/p", "", ""},
      {"http://[::1]", "http", "[::1]", "::1", "", "", "", ""},
      {"http://[fe80::1%25en0]:80/", "http", "[fe80::1%en0]:80", "fe80::1%en0", "80", "/", "", ""},
      {"http://host:/", "http", "host:", "host", "", "/", "", ""},
      {"https://user:pa%20ss@host/", "https", "host", "host", "", "/", "", "", true, "user", "pa ss"},
      {"https://user@host", "https", "host", "host", "", "", "", "", true, "user"},
      {"http://@host", "http", "host", "host", "", "", "", "", true, ""},
      {"http://:@host", "http", "host", "host", "", "", "", "", true, "", ""},
      {"http://a@b@host", "http", "host", "host", "", "", "", "", true, "a@b"},
      {"https://host/?token=abc#frag", "https", "host", "host", "", "/", "token=abc", "frag"},
      {"https://host/p?a=%zz&token=x", "https", "host", "host", "", "/p", "a=%zz&token=x", ""},
      {"https://host/p%20q?x", "https", "host", "host", "", "/p q", "x", ""},
      {"https://host/#a%20b", "https", "host", "host", "", "/", "", "a b"},
      {"http://host?", "http", "host", "host", "", "", "", "", false, "", std::nullopt, "", true},
      {"http:///p", "http", "", "", "", "/p", "", ""},
      {"//host/p", "", "host", "host", "", "/p", "", ""},
      {"/just/a/path?q", "", "", "", "", "/just/a/path", "q", ""},
      {"example.com", "", "", "", "", "example.com", "", ""},
      {"", "", "", "", "", "", "", ""},
      {"*", "", "", "", "", "*", "", ""},
      {"localhost:8080", "localhost", "", "", "", "", "", "", false, "", std::nullopt, "8080"},
      {"mailto:x@y", "mailto", "", "", "", "", "", "", false, "", std::nullopt, "x@y"},
  };
  for (const Case& c : cases) {
    URL u;
    ASSERT_TRUE(Parse(c.in, &u).ok()) << c.in << ": " << Parse(c.in, &u).message();
    EXPECT_EQ(u.scheme, c.scheme) << c.in;
    EXPECT_EQ(u.host, c.host) << c.in;
    EXPECT_EQ(u.Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u.Port(), c.port) << c.in;
    EXPECT_EQ(u.path, c.path) << c.in;
    EXPECT_EQ(u.raw_query, c.raw_query) << c.in;
    EXPECT_EQ(u.fragment, c.fragment) << c.in;
    EXPECT_EQ(u.has_userinfo, c.has_userinfo) << c.in;
    EXPECT_EQ(u.username, c.username) << c.in;
    EXPECT_EQ(u.password, c.password) << c.in;
    EXPECT_EQ(u.opaque, c.opaque) << c.in;
    EXPECT_EQ(u.force_query, c.force_query) << c.in;
  }
}

TEST(UrlParse, KeepsRawPathAndFragment) {
  URL u;
  ASSERT_TRUE(Parse("https://h/a%2Fb%25c#x%2Fy", &u).ok());
  EXPECT_EQ(u.path, "/a/b%c");
  EXPECT_EQ(u.raw_path, "/a%2Fb%25c");
  EXPECT_EQ(u.fragment, "x/y");
  EXPECT_EQ(u.raw_fragment, "x%2Fy");
}

TEST(UrlParse, RejectsMalformedText) {
  struct Case {
    std::string in;
    std::string message;
  };
  const Case cases[] = {
      {"http://x:y/", R"(parse "http://x:y/": invalid port ":y" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"https://host/p%zz", R"(parse "https://host/p%zz": invalid URL escape "%zz")"},
      {"https://host/p%4", R"(parse "https://host/p%4": invalid URL escape "%4")"},
      {"http://u%zz@host", R"(parse "http://u%zz@host": invalid URL escape "%zz")"},
      {"http://u:p%@host", R"(parse "http://u:p%@host": invalid URL escape "%")"},
      {"http://a b@host", R"(parse "http://a b@host": net/url: invalid userinfo)"},
      {"http://ho st/", R"(parse "http://ho st/": invalid character " " in host name)"},
      {"http://ex%41mple/", R"(parse "http://ex%41mple/": invalid URL escape "%41")"},
      {"http://host/#a%zz", R"(parse "http://host/#a%zz": invalid URL escape "%zz")"},
      {"127.0.0.1:8080", R"(parse "127.0.0.1:8080": first path segment in URL cannot contain colon)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://host/a\x01", R"(parse "http://host/a\x01": net/url: invalid control character in URL)"},
      {"http://host/a\x7f", R"(parse "http://host/a\x7f": net/url: invalid control character in URL)"},
      {"http://host/\n", R"(parse "http://host/\n": net/url: invalid control character in URL)"},
      {"http://host/#\t", R"(parse "http://host/": net/url: invalid control character in URL)"},
  };
  for (const Case& c : cases) {
    URL u;
    u.host = "untouched";
    Error err = Parse(c.in, &u);
    EXPECT_EQ(err.message(), c.message) << c.in;
    EXPECT_EQ(u.host, "untouched") << c.in;
  }
  // Non-ASCII host bytes may be escaped; an escaped non-ASCII userinfo is fine too.
  URL u;
  ASSERT_TRUE(Parse("http://%C3%A9.example/", &u).ok());
  EXPECT_EQ(u.host, "\xC3\xA9.example");
}

TEST(UrlQuery, CollectsGoodPairsAndReportsTheFirstBadOne) {
  struct Case {
    std::string in;
    Values want;
    std::string error;
  };
  const Case cases[] = {
      {"a=%zz&token=x", {{"token", "x"}}, R"(invalid URL escape "%zz")"},
      {"token=x&a=%zz&b=%", {{"token", "x"}}, R"(invalid URL escape "%zz")"},
      {"a=1&a=2&b", {{"a", "1"}, {"a", "2"}, {"b", ""}}, ""},
      {"x+y=1%2B2&&=v&k=", {{"x y", "1+2"}, {"", "v"}, {"k", ""}}, ""},
      {"a;b=1&Access_Token=t", {{"Access_Token", "t"}}, "invalid semicolon separator in query"},
      {"a=b=c", {{"a", "b=c"}}, ""},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    Values got;
    Error err = ParseQuery(c.in, &got);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(err.message(), c.error) << c.in;
  }
}

TEST(UrlEscape, EscapesOneSegmentAndQueryComponents) {
  struct Case {
    std::string in, path, query;
  };
  const Case cases[] = {
      {"a/b c", "a%2Fb%20c", "a%2Fb+c"},
      {"run-report_v1.2:x~", "run-report_v1.2:x~", "run-report_v1.2%3Ax~"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {";,?/#%", "%3B%2C%3F%2F%23%25", "%3B%2C%3F%2F%23%25"},
      {"\xC3\xA9\xFF", "%C3%A9%FF", "%C3%A9%FF"},
      {"!*'()", "%21%2A%27%28%29", "%21%2A%27%28%29"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    std::string back;
    ASSERT_TRUE(PathUnescape(c.path, &back).ok()) << c.path;
    EXPECT_EQ(back, c.in);
    ASSERT_TRUE(QueryUnescape(c.query, &back).ok()) << c.query;
    EXPECT_EQ(back, c.in);
  }
}

TEST(UrlEscape, UnescapesOnceAndRejectsBadEscapes) {
  std::string out = "keep";
  ASSERT_TRUE(PathUnescape("%2541+x", &out).ok());
  EXPECT_EQ(out, "%41+x");  // one level only; '+' stays in a path
  ASSERT_TRUE(QueryUnescape("a+b%20", &out).ok());
  EXPECT_EQ(out, "a b ");
  // Without escapes: '+' is still a space in a query, and nothing is left over.
  ASSERT_TRUE(QueryUnescape("a+b", &out).ok());
  EXPECT_EQ(out, "a b");
  ASSERT_TRUE(PathUnescape("/v1/a+b", &out).ok());
  EXPECT_EQ(out, "/v1/a+b");
  ASSERT_TRUE(PathUnescape("", &out).ok());
  EXPECT_EQ(out, "");
  for (const char* bad : {"%zz", "%4", "%", "ab%g1"}) {
    out = "keep";
    EXPECT_FALSE(PathUnescape(bad, &out).ok()) << bad;
    EXPECT_FALSE(QueryUnescape(bad, &out).ok()) << bad;
    EXPECT_EQ(out, "keep");
  }
}

}  // namespace
}  // namespace korvel::base::url
