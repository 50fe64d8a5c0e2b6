/*
 * Runs proxyFor over a table of proxy values for one https target, with NO_PROXY left empty, and
 * checks either the proxy chosen or the start of the error. It covers values with and without a
 * scheme, an IPv6 address, a user with a password, and two values that must be refused.
 */
#include "apprund/proxy_env.h"

#include <gtest/gtest.h>

namespace korvel::apprund {
namespace {

TEST(ProxyFor, ValuesWithoutASchemeAreReadAsHttp) {
  base::url::URL target;
  ASSERT_TRUE(base::url::Parse("https://platform.example/v1/query", &target).ok());
  struct Case {
    std::string value;
    std::string via;  // host:port of the proxy used; "" when refused
    std::string err;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", "proxy.example:3128", ""},
      {"proxy.example:3128", "proxy.example:3128", ""},
      {"10.0.0.1:3128", "10.0.0.1:3128", ""},
      {"[fd00::1]:3128", "[fd00::1]:3128", ""},
      {"user:secret@10.0.0.1:3128", "10.0.0.1:3128", ""},
      {"socks5://10.0.0.1:1080", "", "invalid proxy address \"socks5://10.0.0.1:1080\": unsupported scheme \"socks5\""},
      // The password is not repeated in the error.
      {"user:secret@10.0.0.1:31x", "", "invalid proxy address <redacted-url>: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    proxyConfig cfg;
    cfg.httpsProxy = c.value;
    base::url::URL via;
    bool use = false;
    base::Error err = cfg.proxyFor(target, &via, &use);
    if (c.via.empty()) {
      EXPECT_FALSE(use);
      // Only the beginning is compared, so a case can end before the URL parser's own wording of
      // the cause.
      EXPECT_EQ(err.message().substr(0, c.err.size()), c.err);
      EXPECT_EQ(err.message().find("secret"), std::string::npos) << err.message();
      continue;
    }
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_TRUE(use);
    EXPECT_EQ(via.scheme, "http");
    // The host keeps its port but not the user and password that stood before the "@".
    EXPECT_EQ(via.host, c.via);
  }
}

}  // namespace
}  // namespace korvel::apprund
