// A plain HTTP/1.1 server on 127.0.0.1: one thread per connection,
// keep-alive as the client asks, every request answered by one handler.
//
//   LoopbackServer server([&](const PlatformRequest& r) { return AnswerFor(r, token); });
//   if (base::Error err = server.Start(8080); !err.ok()) ...   // 0 picks a free port
//   std::string url = "http://127.0.0.1:" + std::to_string(server.port());
//   ...
//   server.Stop();   // closes the listener, interrupts every connection, joins
//
// The handler may run on several connection threads at once.
#ifndef KORVEL_TOOLS_STAND_IN_PLATFORM_LOOPBACK_SERVER_H_
#define KORVEL_TOOLS_STAND_IN_PLATFORM_LOOPBACK_SERVER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "answers.h"
#include "base/error.h"

namespace korvel::standin {

class LoopbackServer {
 public:
  using Handler = std::function<PlatformAnswer(const PlatformRequest&)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1:`port` (0: any free port), listens, starts accepting.
  base::Error Start(uint16_t port);
  uint16_t port() const { return port_; }
  void Stop();

 private:
  void acceptLoop();
  void serveConn(int fd);

  Handler handler_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mu_;
  bool stopping_ = false;
  std::map<int, bool> live_fds_;  // open connections; their threads close them
  std::vector<std::thread> conn_threads_;
  std::thread accept_thread_;
};

}  // namespace korvel::standin

#endif  // KORVEL_TOOLS_STAND_IN_PLATFORM_LOOPBACK_SERVER_H_
