// An in-process HTTP/1.1 server on 127.0.0.1 that stands in for the platform
// in tests: scripted answers, recorded requests, plain HTTP or HTTPS.
//
//   StandInPlatform platform({.tls = true});
//   ScopedSetenv trust("SSL_CERT_FILE", platform.ca_file());   // HTTPS only
//   platform.On("POST", "/api/workspaces/*", {.status = 200, .body = R"({"isAdmitted":true})"});
//   ... point the code under test at platform.base_url() ...
//   std::vector<ReceivedRequest> got = platform.Received();
//   EXPECT_EQ(got[0].Header("Authorization"), "Bearer key_x");
//
// Routing: routes are tried newest first; a path ending in '*' matches every
// target that starts with the text before it, any other path matches the
// target (query included) exactly. Without a matching route the handler set
// by SetHandler answers; without one, 404 with an empty body.
//
// Every connection has its own thread and is kept alive as the client asks.
// The listen backlog is deep (4096): tests may open connections in bursts.
// Stop() (also run by the destructor) closes the listener, interrupts every
// connection and every pending delay, and joins all threads. Thread-safe.
#ifndef KORVEL_TESTING_STAND_IN_PLATFORM_H_
#define KORVEL_TESTING_STAND_IN_PLATFORM_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  HeaderList headers;
  std::string body;
  // The first header named `name` (ASCII case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

struct Answer {
  int status = 200;
  HeaderList headers;  // Content-Length is added for the body
  std::string body;
  // Waited before answering; Stop() cuts it short, and so does the client
  // closing its connection meanwhile (counted by Abandoned()).
  std::chrono::milliseconds delay{0};
  bool hang_up = false;      // close the connection instead of answering
  bool close_after = false;  // answer as if keeping the connection alive, then close it
  // When set, sent as Content-Length in place of the body's size, and the
  // connection is closed after the body: a short body breaks off mid-read.
  std::optional<size_t> content_length;
};

class StandInPlatform {
 public:
  struct Options {
    bool tls = false;  // HTTPS with a certificate for 127.0.0.1, ::1 and localhost
  };

  StandInPlatform() : StandInPlatform(Options{false}) {}
  explicit StandInPlatform(Options options);
  ~StandInPlatform();
  StandInPlatform(const StandInPlatform&) = delete;
  StandInPlatform& operator=(const StandInPlatform&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no trailing '/'.
  std::string base_url() const;
  uint16_t port() const;
  // PEM file of the throwaway CA that signed the server certificate (TLS
  // only; "" otherwise). Trust it via SSL_CERT_FILE / CURL_CA_BUNDLE.
  std::string ca_file() const;

  void On(std::string method, std::string path, Answer answer);
  void SetHandler(std::function<Answer(const ReceivedRequest&)> handler);

  // Every request read so far, in arrival order (recorded before answering).
  std::vector<ReceivedRequest> Received() const;
  // Connections accepted so far.
  size_t Accepted() const;
  // Requests whose client closed its connection while the answer's delay
  // was running.
  size_t Abandoned() const;

  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sets an environment variable for a scope and restores the old value.
class ScopedSetenv {
 public:
  ScopedSetenv(std::string name, const std::string& value);
  ~ScopedSetenv();
  ScopedSetenv(const ScopedSetenv&) = delete;
  ScopedSetenv& operator=(const ScopedSetenv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_STAND_IN_PLATFORM_H_
