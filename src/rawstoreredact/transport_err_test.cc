#include "rawstoreredact/transport_err.h"
#include "rawstoreredact/transport_err_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::rawstoreredact {
namespace {

const std::string U = "<redacted-url>";
const std::string kRedacted = "<redacted-credential>";

struct TransportCase {
  std::string in;
  std::string want;
};

TEST(RedactURLs, ReplacesEachUrlUpToWhiteSpace) {
  const std::vector<TransportCase> cases = {
      {"https://user:pw@host:8443/p?q=1#f", U},
      {"x ftp://a b\tsvn+ssh://c", "x " + U + " b\tsvn+" + U},  // "+" is not a word character
      {"://no-scheme and http:// alone", "://no-scheme and http:// alone"},
      {"a\xff://b \xe9", "a\xff" "://b \xe9"},  // the scheme must be word characters
      {"x_1://\xff\xfe", U},
  };
  for (const TransportCase& c : cases) EXPECT_EQ(RedactURLs(c.in), c.want) << c.in;
}

TEST(SanitizeTransportErr, ScrubsUrlsCredentialsAndLeaks) {
  const std::vector<TransportCase> cases = {
      {"", ""},
      {R"(Get "https://api.example.com/v1/actions/x?sig=abc": dial tcp: connect: connection refused)",
       R"(Get ")" + U + " dial tcp: connect: connection refused"},
      {"https://alice:s3cret@platform.example.com/", U},
      {"upstream said: Authorization: Bearer abc.def", "upstream said: Authorization: Bearer " + R},
      {"KORVEL_TOKEN=abc rejected by https://h/x", "KORVEL_TOKEN=" + kRedacted + " rejected by " + U},
      // a URL holding a vendor token goes as one URL
      {"post https://h/?k=ghp_0123456789abcdef: 500", "post " + U + " 500"},
      // a leak anywhere replaces the whole text
      {R"(query https://h/q failed: pq: relation "gh_issues" does not exist)",
       "no data source is configured for this type yet"},
      {"spawn: unprivileged user namespaces disabled; token=abc",
       "host cannot contain connector worker (isolation unavailable); the connector cannot start "
       "until containment is available"},
      {"spawn: something odd",
       "the connector runtime is temporarily unavailable; please retry or contact support"},
      // URLs go first, so a document key inside a URL is not a leak
      {"GET https://h/123e4567-e89b-12d3-a456-426614174000/123e4567-e89b-12d3-a456-426614174001.pdf"
       " failed",
       "GET " + U + " failed"},
      {"connection reset by peer", "connection reset by peer"},
      {"caf\xe9 \xff ok", "caf\xe9 \xff ok"},
  };
  for (const TransportCase& c : cases) {
    const std::string got = SanitizeTransportErr(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(SanitizeTransportErr(got), got) << "not idempotent on: " << c.in;
  }
}

}  // namespace
}  // namespace korvel::rawstoreredact
