#include "cli/verify_request.h"
#include "cli/verify_request_internal.h"

#include <gtest/gtest.h>

#include "base/http_client.h"
#include "testing/closed_port.h"
#include "testing/env_var.h"
#include "testing/stand_in_platform.h"

namespace korvel::cli {
namespace {

using korvel::testing::Answer;
using korvel::testing::ClosedPort;
using korvel::testing::EnvVar;
using korvel::testing::StandInPlatform;

constexpr const char* kWorkspaceID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr const char* kAppID = "00000000-0000-4000-8000-0000000000aa";
const std::string kVerifyPath = std::string("/api/workspaces/") + kWorkspaceID + "/apps/" + kAppID + "/manifest/verify";

// Parses the identifiers anew for each use. The checks are EXPECT because gtest's ASSERT macros
// return from the function and cannot be used in a constructor.
struct Ids {
  types::WorkspaceID ws;
  types::AppID app;
  Ids() {
    EXPECT_TRUE(types::ParseID(kWorkspaceID, &ws).ok());
    EXPECT_TRUE(types::ParseID(kAppID, &app).ok());
  }
};

// Stops at the error and the answer; checking them is left to the caller.
base::Error post(const std::string& base_url, VerifyAnswer* answer, std::string_view manifest = "id: demo\n",
                 VerifyOptions options = {}) {
  Ids ids;
  return postManifestVerify(base::Context::Background(), base_url, "kwk_secret", manifest, ids.ws, ids.app,
                            answer, options);
}

TEST(VerifyURL, TrailingSlashesGoAndABasePathStays) {
  Ids ids;
  const std::string want = "https://p.example.com" + kVerifyPath;
  EXPECT_EQ(verifyURL("https://p.example.com", ids.ws, ids.app), want);
  EXPECT_EQ(verifyURL("https://p.example.com/", ids.ws, ids.app), want);
  EXPECT_EQ(verifyURL("https://p.example.com///", ids.ws, ids.app), want);
  // Only slashes at the end are stripped, so the path "/base" is kept in front of the API path.
  EXPECT_EQ(verifyURL("https://p.example.com/base/", ids.ws, ids.app), "https://p.example.com/base" + kVerifyPath);
}

TEST(PostManifestVerify, SendsTheManifestVerbatimAndReturnsAnyStatus) {
  StandInPlatform platform;
  // The answer is a 422 on purpose: a completed exchange is a success for the request, whatever
  // its status.
  platform.On("POST", "/tenant" + kVerifyPath, {.status = 422, .body = R"({"isAdmitted":false})"});
  VerifyAnswer answer;
  // "<" escaped, invalid UTF-8 as U+FFFD, the rest as it is.
  ASSERT_TRUE(post(platform.base_url() + "/tenant//", &answer, "id: a<b\n\xff: \"q\"\n").ok());
  EXPECT_EQ(answer.status, 422);
  EXPECT_EQ(answer.body, R"({"isAdmitted":false})");

  auto got = platform.Received();
  // Fatal on a mismatch because got[0] is read below; it also shows that the request went out
  // once.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/tenant" + kVerifyPath);
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer kwk_secret");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].body, "{\"manifest\":\"id: a\\u003cb\\n\\ufffd: \\\"q\\\"\\n\"}");
}

TEST(PostManifestVerify, HttpsWithTheTestCATrusted) {
  StandInPlatform platform(StandInPlatform::Options{.tls = true});
  platform.On("POST", kVerifyPath, {.status = 200, .body = R"({"isAdmitted":true})"});
  {
    // The block limits this setting to the first request; the second one below runs with an empty
    // bundle.
    EnvVar trust("SSL_CERT_FILE", platform.ca_file());
    VerifyAnswer answer;
    base::Error err = post(platform.base_url(), &answer);
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"isAdmitted":true})");
  }
  // Without the test CA the certificate is not trusted: a transport error.
  EnvVar empty_bundle("SSL_CERT_FILE", "/dev/null");
  VerifyAnswer answer;
  base::Error err = post(platform.base_url(), &answer);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message().rfind("transport error: ", 0), 0u) << err.message();
  // Still the one request from the trusted connection: the failed handshake delivered none, so the
  // token was not sent to the untrusted server.
  EXPECT_EQ(platform.Received().size(), 1u);
}

TEST(PostManifestVerify, BodyCapAllowsExactlyOneMebibyte) {
  StandInPlatform platform;
  // Two paths on one server differ by a single byte of body, which pins the limit as inclusive.
  platform.On("POST", "/exact" + kVerifyPath, {.body = std::string(MaxVerifyBodyBytes, 'x')});
  platform.On("POST", "/over" + kVerifyPath, {.body = std::string(MaxVerifyBodyBytes + 1, 'x')});
  VerifyAnswer answer;
  ASSERT_TRUE(post(platform.base_url() + "/exact", &answer).ok());
  EXPECT_EQ(answer.body.size(), static_cast<size_t>(MaxVerifyBodyBytes));

  base::Error err = post(platform.base_url() + "/over", &answer);
  // The limit appears with thousands separators, so this also covers the number formatting.
  EXPECT_EQ(err.message(), "response too large (limit 1,048,576 bytes)");
}

TEST(PostManifestVerify, RedirectIsTheAnswer) {
  StandInPlatform platform;
  platform.On("POST", kVerifyPath, {.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = "moved"});
  VerifyAnswer answer;
  ASSERT_TRUE(post(platform.base_url(), &answer).ok());
  EXPECT_EQ(answer.status, 302);
  // A count of one shows that the Location header was not followed; a second request would have
  // been recorded too.
  EXPECT_EQ(platform.Received().size(), 1u);
}

TEST(PostManifestVerify, RequestErrorsCarryTheirPrefixes) {
  VerifyAnswer answer;
  {  // nobody listens: a transport error, the URL scrubbed out
    // Held for the whole block so that the URL keeps naming a port where nobody listens.
    ClosedPort nobody;
    base::Error err = post(nobody.Url(), &answer);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message().rfind("transport error: ", 0), 0u) << err.message();
    EXPECT_EQ(err.message().find("http://"), std::string::npos) << err.message();
  }
  {  // the whole exchange has a deadline
    StandInPlatform platform;
    // The delay is far longer than the 200 ms timeout below, so the deadline is what ends the
    // exchange.
    platform.On("POST", kVerifyPath, {.delay = std::chrono::seconds(30)});
    base::Error err = post(platform.base_url(), &answer, "id: x\n", {.timeout = std::chrono::milliseconds(200)});
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message().rfind("transport error: ", 0), 0u) << err.message();
    // The deadline must stay recognisable by identity, not just by text, after the error has been
    // wrapped and scrubbed.
    EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded)) << err.message();
  }
  {  // the body breaks off after the headers
    StandInPlatform platform;
    // The header promises 100 bytes but only 6 arrive, so the failure falls in the body read,
    // after a status has been received.
    platform.On("POST", kVerifyPath, {.body = "{\"isAd", .content_length = 100});
    base::Error err = post(platform.base_url(), &answer);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message().rfind("reading response: ", 0), 0u) << err.message();
    EXPECT_TRUE(base::Is(err, base::http::ErrBodyRead));
  }
}

}  // namespace
}  // namespace korvel::cli
