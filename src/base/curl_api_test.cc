#include "base/curl_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvel::base::curl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CurlApi, OpenFailsWithTheLoadersReasonAndLeavesTheTableAlone) {
  struct Case {
    const char* file;
    const char* reason;  // part of the loader's own text
  };
  const Case cases[] = {
      {"libkorvel-absent.so.0", "libkorvel-absent.so.0: cannot open shared object file"},
      // Loads, but has none of curl's functions.
      {"libm.so.6", "undefined symbol: curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Api api;
    Error err = Open(c.file, &api);
    ASSERT_FALSE(err.ok());
    EXPECT_TRUE(Is(err, ErrUnavailable));
    EXPECT_THAT(err.message(), StartsWith("http: cannot load libcurl: "));
    EXPECT_THAT(err.message(), HasSubstr(c.reason));
    EXPECT_EQ(api.global_init, nullptr);
    EXPECT_EQ(api.easy_setopt, nullptr);
  }
}

TEST(CurlApi, LoadBindsTheSystemLibraryOnce) {
  const Api* first = nullptr;
  const Api* second = nullptr;
  ASSERT_TRUE(Load(&first).ok());
  ASSERT_TRUE(Load(&second).ok());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // The table calls into the real library.
  EXPECT_STREQ(first->easy_strerror(CURLE_COULDNT_CONNECT), "Couldn't connect to server");
  // The option wrappers and every other slot are exercised by the HTTP
  // client's tests.
}

}  // namespace
}  // namespace korvel::base::curl
