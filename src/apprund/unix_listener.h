// The proxy's listening AF_UNIX socket.
//
//   std::shared_ptr<unixListener> ln;
//   if (base::Error err = listen(p, ctx, path, &ln); !err.ok()) return err;
//   int fd;
//   while (ln->Accept(&fd).ok()) serve(fd);   // accept loop, one thread
//   ln->Close();                              // any thread: unblocks Accept
//
// Close removes the socket file and makes a blocked or later Accept fail;
// the descriptor itself is released by the destructor (after the accept loop
// has let go of the listener).
#ifndef KORVEL_APPRUND_UNIX_LISTENER_H_
#define KORVEL_APPRUND_UNIX_LISTENER_H_

#include <atomic>
#include <memory>
#include <string>

#include "apprund/proxy.h"
#include "base/context.h"
#include "base/error.h"

namespace korvel::apprund {

class unixListener {
 public:
  unixListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~unixListener();
  unixListener(const unixListener&) = delete;
  unixListener& operator=(const unixListener&) = delete;

  // Waits for the next connection and hands its descriptor (close-on-exec)
  // to *fd. After Close, fails with "use of closed network connection".
  base::Error Accept(int* fd);

  // Any thread, any number of times: removes the socket file (first call
  // only) and ends Accept.
  void Close();

  const std::string& path() const { return path_; }

 private:
  const int fd_;
  const std::string path_;
  std::atomic<bool> closed_{false};
};

// Listens on `path` as an AF_UNIX stream socket, runs p.afterBind, and sets
// the socket file to 0600. A chmod that finds the file gone is ignored; any
// other chmod failure closes the listener (removing the file) and fails.
base::Error listen(const proxy& p, const base::Context& ctx, const std::string& path,
                   std::shared_ptr<unixListener>* out);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_UNIX_LISTENER_H_
