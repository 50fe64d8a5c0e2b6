/*
 * Runs Invoke over real AF_UNIX sockets placed in a temporary directory. StandInApp echoes action
 * and input unless a canned answer is set, and records the invocations it receives. MiniHttpServer
 * covers the peers that misbehave, one that holds its answer back and one that cuts its body
 * short. Several tests reuse status and body from call to call, which works because Invoke resets
 * both at its start.
 */
#include "apprundcontainer/invoke.h"

#include <gtest/gtest.h>

#include "apprundcontainer/errors.h"
#include "base/http_client.h"
#include "testing/mini_http_server.h"
#include "testing/stand_in_app.h"
#include "testing/temp_dir.h"

namespace korvel::apprundcontainer {
namespace {

using base::Context;
using base::Error;
using korvel::testing::MiniHttpServer;
using korvel::testing::MiniRequest;
using korvel::testing::MiniResponse;
using korvel::testing::StandInApp;
using korvel::testing::TempDir;

TEST(Invoke, PostsTheBodyWithContentLengthAndReturnsTheAnswer) {
  TempDir dir;
  StandInApp app(dir.Join("app.sock"));
  int status = 0;
  std::string body;
  Error err = Invoke(Context::Background(), app.path(), "hello", "{\"name\":\"x\"}", 1 << 20,
                     &status, &body);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "{\"action\":\"hello\",\"input\":{\"name\":\"x\"}}");
  MiniRequest got = app.Invocations().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/invoke/hello");
  // The host is the fixed name from the request URL; the socket path is used for dialing and does
  // not show up here.
  EXPECT_EQ(got.Header("Host"), "unix");
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  // {"name":"x"} is 12 bytes long.
  EXPECT_EQ(got.Header("Content-Length"), "12");
  EXPECT_FALSE(got.HasHeader("Transfer-Encoding"));
}

TEST(Invoke, AnyStatusIsAResultAndRedirectsAreFollowed) {
  TempDir dir;
  StandInApp app(dir.Join("app.sock"),
                 {.actions = {{"/invoke/boom", {.status = 500, .body = "{\"error\":\"boom\"}"}},
                              {"/invoke/old",
                               {.status = 307, .headers = {{"Location", "/invoke/new"}}}}}});
  int status = 0;
  std::string body;
  // A 500 is an answer from the app, so the call itself succeeds and the failure shows in status
  // alone.
  ASSERT_TRUE(Invoke(Context::Background(), app.path(), "boom", "{}", 100, &status, &body).ok());
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body, "{\"error\":\"boom\"}");

  // A 307 keeps method and body, so "[1]" is posted again to /invoke/new. That path has no canned
  // answer and echoes, and the status reported is that of the last hop.
  ASSERT_TRUE(Invoke(Context::Background(), app.path(), "old", "[1]", 100, &status, &body).ok());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "{\"action\":\"new\",\"input\":[1]}");
}

TEST(Invoke, CapIsExact) {
  TempDir dir;
  StandInApp app(dir.Join("app.sock"),
                 {.actions = {{"/invoke/big", {.status = 201, .body = std::string(64, 'b')}}}});
  int status = 0;
  std::string body;
  // A 64-byte body under a cap of 64 just fits; the next call lowers the cap by one.
  ASSERT_TRUE(Invoke(Context::Background(), app.path(), "big", "{}", 64, &status, &body).ok());
  EXPECT_EQ(body.size(), 64u);

  Error err = Invoke(Context::Background(), app.path(), "big", "{}", 63, &status, &body);
  EXPECT_TRUE(Is(err, ErrContainerResponseExceeded));
  // The 64 in the message is the point where reading stopped, cap + 1, and not the measured length
  // of the answer. Here the two happen to be equal.
  EXPECT_EQ(err.message(),
            "apprund: container response exceeded the container-path response cap: response "
            "reached at least 64 bytes, exceeding the 63-byte cap "
            "(APPRUNTIME_CONTAINER_RESPONSE_MAX_BYTES)");
  EXPECT_EQ(status, 201);  // still reported beside the error

  // Counted beforehand so that the last check can show that a cap of 0 is refused before anything
  // is sent.
  size_t sent = app.Invocations().size();
  err = Invoke(Context::Background(), app.path(), "big", "{}", 0, &status, &body);
  EXPECT_EQ(err.message(), "apprund: container response cap must be a positive number of bytes, got 0");
  EXPECT_EQ(app.Invocations().size(), sent);  // the action was not run
}

TEST(Invoke, Failures) {
  TempDir dir;
  int status = 0;
  std::string body;
  const std::string missing = dir.Join("none.sock");
  Error err = Invoke(Context::Background(), missing, "hello", "{}", 100, &status, &body);
  EXPECT_TRUE(Is(err, base::http::ErrTransport));
  EXPECT_EQ(err.message(), "apprund: container invoke request failed: Post "
                           "\"http://unix/invoke/hello\": dial unix " +
                               missing + ": connect: no such file or directory");

  // The socket is still the missing one, but the URL is built before dialing, so the error is
  // about the escape and not the socket.
  err = Invoke(Context::Background(), missing, "a%zz", "{}", 100, &status, &body);
  EXPECT_EQ(err.message(),
            "apprund: build container invoke request: parse \"http://unix/invoke/a%zz\": invalid "
            "URL escape \"%zz\"");

  // The caller's deadline bounds the exchange.
  std::unique_ptr<MiniHttpServer> hang;
  // The pointer is declared first because the handler captures it by reference. The handler runs
  // when a request arrives, and by then the assignment is done.
  hang = MiniHttpServer::Unix(dir.Join("hang.sock"), [&](const MiniRequest&) {
    // Holds the answer back far longer than the caller's 100 ms, so it is the deadline that ends
    // the exchange.
    hang->WaitStopping(std::chrono::seconds(30));
    return MiniResponse{};
  });
  auto [ctx, cancel] = base::WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  err = Invoke(ctx, dir.Join("hang.sock"), "slow", "{}", 100, &status, &body);
  cancel();
  EXPECT_TRUE(Is(err, base::ErrDeadlineExceeded));
  EXPECT_EQ(err.message(),
            "apprund: container invoke request failed: Post \"http://unix/invoke/slow\": context "
            "deadline exceeded");
  hang->Stop();

  // A body cut short is a read error, with the status beside it.
  auto cut = MiniHttpServer::Unix(dir.Join("cut.sock"), [](const MiniRequest&) {
    // Announces 50 bytes and sends five. The status line has already arrived by then, which is why
    // 200 can be reported beside the error.
    return MiniResponse{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"par"};
  });
  err = Invoke(Context::Background(), dir.Join("cut.sock"), "x", "{}", 100, &status, &body);
  EXPECT_TRUE(Is(err, base::http::ErrBodyRead));
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test
  // that leaves the rest of the wording open.
  EXPECT_EQ(err.message().rfind("apprund: read container response body: ", 0), 0u);
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace korvel::apprundcontainer
