// A bare AF_UNIX stream client for tests that speak raw bytes to a server.
//
//   UdsClient c;
//   ASSERT_TRUE(c.Dial(path));
//   c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
//   std::string answer = c.ReadUntil("\r\n\r\n", std::chrono::seconds(5));
//   std::string rest = c.ReadToEnd(std::chrono::seconds(5));  // until the peer closes
//   EXPECT_TRUE(c.closed());
//
// Reads never wait past their timeout; what arrived so far is returned.
#ifndef KORVEL_TESTING_UDS_CLIENT_H_
#define KORVEL_TESTING_UDS_CLIENT_H_

#include <chrono>
#include <string>
#include <string_view>

namespace korvel::testing {

class UdsClient {
 public:
  UdsClient() = default;
  explicit UdsClient(int fd) : fd_(fd) {}  // takes ownership
  ~UdsClient();
  UdsClient(const UdsClient&) = delete;
  UdsClient& operator=(const UdsClient&) = delete;

  // Connects to the socket at `path`; false (errno kept) on failure.
  bool Dial(const std::string& path);
  // Sends every byte; false when the connection failed.
  bool Send(std::string_view data);
  // Reads until `marker` has arrived (returned data includes it and anything
  // read with it), the peer closes, or the timeout passes.
  std::string ReadUntil(std::string_view marker, std::chrono::milliseconds timeout);
  // Reads exactly n bytes unless the peer closes or the timeout passes.
  std::string ReadN(size_t n, std::chrono::milliseconds timeout);
  // Reads until the peer closes or the timeout passes.
  std::string ReadToEnd(std::chrono::milliseconds timeout);
  // True once a read has seen the end of the stream (or a reset).
  bool closed() const { return closed_; }
  void Close();
  int fd() const { return fd_; }

 private:
  // One read waiting at most until `deadline_ms` from now; appends to out.
  bool readOnce(std::string* out, std::chrono::milliseconds wait);
  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;  // read past a marker, served first
};

// The number of open descriptors of this process.
int CountOpenFds();

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_UDS_CLIENT_H_
