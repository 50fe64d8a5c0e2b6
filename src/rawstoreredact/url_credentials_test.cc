#include "rawstoreredact/url_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::rawstoreredact {
namespace {

struct URLCase {
  std::string url;
  bool want;
};

TEST(URLHasCredential, UserInfoQueryAndFragment) {
  const std::vector<URLCase> cases = {
      {"https://user@host/", true},
      {"https://user:pw@host:8443/p", true},
      {"https://:pw@host/", false},  // no user name
      {"https://@host/", false},
      {"https://host/?page=2", false},
      {"https://host/?page=2&Access_Token=abc", true},
      {"https://host/p?X-Amz-Signature=f00&X-Amz-Date=1", true},
      {"https://host/?tok%65n=x", true},     // the name is decoded first
      {"https://host/?token", true},         // a name without a value
      {"https://host/?a=%zz&token=x", true}, // a bad pair does not hide the next
      {"https://host/?token;x=1", false},    // pairs holding ';' are skipped
      {"https://host/?mytoken=x&a=token", false},
      {"https://host/?%E2%84%AAEY=x", true}, // Kelvin sign folds to k
      {"https://host/#token=abc", true},
      {"https://host/#section-2", false},
      {"https://host/#a%3D1%26code%3Dz", true},  // the fragment is decoded, then read
      {"https://host/", false},
      {"http://host/%zz?token=x", false},    // does not parse
      {"://host/?token=x", false},           // does not parse
  };
  for (const URLCase& c : cases) EXPECT_EQ(URLHasCredential(c.url), c.want) << c.url;
}

TEST(UrlParamsContainCredential, ReadsPairsAsAQuery) {
  const std::vector<URLCase> cases = {
      {"", false},
      {"a=1&Token=x", true},
      {"code=abc", true},
      {"a=%zz&sig=1", true},
      {"session+token=x", false},  // "+" is a blank: "session token"
      {"page=2&&=x", false},
      {"PASSWD=", true},
  };
  for (const URLCase& c : cases) EXPECT_EQ(urlParamsContainCredential(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace korvel::rawstoreredact
