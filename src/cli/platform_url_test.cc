/*
 * Pins down which platform URLs are accepted, the exact wording of each refusal, and what
 * redaction does to a URL. Both tables call the real parser and credential check, so they also fix
 * the behaviour the rule borrows from those. The URLs are only parsed, so no network is needed.
 */
#include "cli/platform_url.h"

#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

TEST(ValidatePlatformURL, Table) {
  // Each ending starts with a space because it follows `--platform "<url>"`; a row joins the two
  // into the whole message.
  const std::string kNotURL = " is not a valid base URL and is refused";
  const std::string kUserinfo = " refused \u2014 a base URL must not carry userinfo";
  const std::string kCredential =
      " refused \u2014 a base URL must not carry a credential-bearing query or fragment";
  const std::string kOnlyHTTPS = " refused \u2014 only https or a loopback origin is allowed";
  struct Case {
    std::string url;
    std::string want;  // "" when accepted
  };
  const Case cases[] = {
      {"https://platform.example.com", ""},
      {"https://platform.example.com/base/path", ""},
      {"https://platform.example.com:8443/x?page=2", ""},
      {"HTTPS://platform.example.com", ""},
      {"http://127.0.0.1", ""},
      {"http://127.0.0.1:8080/", ""},
      {"http://localhost:3000", ""},
      {"http://[::1]", ""},
      {"http://[::1]:9000/api", ""},
      {"http://LOCALHOST", "--platform \"http://LOCALHOST\"" + kOnlyHTTPS},
      {"http://example.com", "--platform \"http://example.com\"" + kOnlyHTTPS},
      {"http://127.0.0.2", "--platform \"http://127.0.0.2\"" + kOnlyHTTPS},
      {"http://localhost.example.com", "--platform \"http://localhost.example.com\"" + kOnlyHTTPS},
      {"ftp://127.0.0.1", "--platform \"ftp://127.0.0.1\"" + kOnlyHTTPS},
      {"ws://platform.example.com", "--platform \"ws://platform.example.com\"" + kOnlyHTTPS},
      {"https://user:pw@platform.example.com/", "--platform \"<redacted-url>\"" + kUserinfo},
      {"https://user@platform.example.com/", "--platform \"<redacted-url>\"" + kUserinfo},
      {"https://@platform.example.com/", "--platform \"<redacted-url>\"" + kUserinfo},
      {"http://u@127.0.0.1", "--platform \"<redacted-url>\"" + kUserinfo},
      {"https://platform.example.com/?token=abc", "--platform \"<redacted-url>\"" + kCredential},
      {"https://platform.example.com/#access_token=abc", "--platform \"<redacted-url>\"" + kCredential},
      {"http://127.0.0.1/?API_KEY=x", "--platform \"<redacted-url>\"" + kCredential},
      {"https://", "--platform \"https://\"" + kNotURL},
      {"platform.example.com", "--platform \"platform.example.com\"" + kNotURL},
      {"localhost:8080", "--platform \"localhost:8080\"" + kNotURL},
      {"https://host/%zz", "--platform \"https://host/%zz\"" + kNotURL},
      {"", "--platform \"\"" + kNotURL},
  };
  for (const Case& c : cases) {
    base::Error err = validatePlatformURL(c.url);
    // An accepted URL is compared as "", so one column serves both outcomes.
    EXPECT_EQ(err.ok() ? "" : err.message(), c.want) << c.url;
  }
}

TEST(RedactPlatformURL, Table) {
  struct Case {
    std::string url, want;
  };
  // An ordinary query such as page=2 leaves the URL as it was, while a credential in the query or
  // the fragment replaces the whole URL, host included.
  const Case cases[] = {
      {"https://platform.example.com/base", "https://platform.example.com/base"},
      {"https://user:pw@platform.example.com", "<redacted-url>"},
      {"https://@platform.example.com", "<redacted-url>"},
      {"https://platform.example.com/?page=2", "https://platform.example.com/?page=2"},
      {"https://platform.example.com/?token=abc", "<redacted-url>"},
      {"https://platform.example.com/#password=abc", "<redacted-url>"},
      {"https://u@host/%zz", "https://u@host/%zz"},  // does not parse: unchanged
      {"not a url", "not a url"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactPlatformURL(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace korvel::cli
