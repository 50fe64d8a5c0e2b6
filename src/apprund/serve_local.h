// Hosts the governed-call proxy of one development session on a private
// AF_UNIX socket until the context is cancelled.
//
//   ServeLocalOptions opts;
//   opts.socketPath = "/run/user/1000/korvel/proxy.sock";
//   opts.upstreamBaseURL = "https://platform.example";
//   opts.tapCredential = session_token;
//   opts.authToken = peer_auth_token;
//   opts.observer = console_observer;
//   base::Error err = ServeLocal(ctx, opts);   // blocks; cancel ctx to stop
//
// How it runs. ServeLocal owns everything it starts and returns only when
// all of it has ended. Threads: the caller's, which prepares the socket and
// then waits in ServeLocal; one thread per event loop (opts.loops, by
// default one per CPU the process may run on), each running one
// asio::io_context; and a small worker pool for the blocking file legs of
// governed calls. No thread is started per connection or per call, so the
// count stays the same under any load. A task is a coroutine on one loop.
// The first loop accepts connections, and from eight open connections on
// every loop in use does (a new connection wakes each loop that watches
// the listener, which is worth it only under load). A loop hands a
// connection it accepts to the loop serving the fewest (itself on a tie):
// accepting is shared out like the serving, and most connections never
// cross threads. With the default count, only as many loops are in use as
// there are CPUs the process may use now (taskset or a cgroup may take
// some away). A connection's task classifies it by its first byte (0x00:
// the framed broker protocol, anything else HTTP/1.1) and serves it,
// making its governed calls through that loop's upstream client (a pool
// of kept-alive connections to the platform); the loop's hang-up watch
// tells a kept-alive HTTP request that its app went away, and the loop's
// one timer ends the wait of a connection whose first byte does not come
// (loop_deadlines.h). A loop's tasks, its client, its hang-up watch, its
// deadlines, its watch on the listener and its set of live connections
// are touched by that loop's thread only; what the loops share (the proxy
// record, the drain gate, the exchange registry, the logger and the
// observer) is read-only or locks itself.
//
// Shutdown. On cancellation the socket file is removed, the accept tasks
// end, and the listener is closed (clients still in its backlog are
// refused). ServeLocal then waits, within the grace period, first
// for every connection still being classified or served up to its first
// answer (framed connections: to their end), then for the HTTP exchanges in
// flight (the drain gate; later requests are shed with 503). Whether that
// drain finished or the grace period ran out, every connection left is then
// cut (its socket closed, its pending operations cancelled, its upstream
// call ended), each loop's timer stops waiting once no deadline is kept,
// each loop runs until its tasks have ended, and the threads are joined.
// It returns no error after a clean drain, or "apprund: serve local
// graceful shutdown: context deadline exceeded" when the grace period ran
// out. Errors of the preparation are returned before anything is bound;
// an accept failure other than running out of descriptors or memory (which
// only pause accepting) ends serving with "apprund: serve local http on uds
// socket %q: ...". ServeLocal prints nothing.
#ifndef KORVEL_APPRUND_SERVE_LOCAL_H_
#define KORVEL_APPRUND_SERVE_LOCAL_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "apprund/observer.h"
#include "apprund/proxy.h"
#include "apprund/upstream_client.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace korvel::apprund {

struct ServeLocalOptions {
  std::shared_ptr<base::Logger> log;  // null: the process default logger
  std::string socketPath;
  std::string upstreamBaseURL;
  std::string tapCredential;
  std::string authToken;
  std::chrono::milliseconds grace{0};  // zero: 10 seconds
  std::shared_ptr<Observer> observer;  // may be null

  // Settings that tests change; the defaults are the product's.
  std::function<void()> afterBind;  // run right after bind
  int loops = 0;                    // event loops; 0: one per CPU the process may use
  upstreamClient::Options client;
  connTimers timers;
};

base::Error ServeLocal(const base::Context& ctx, const ServeLocalOptions& opts);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_SERVE_LOCAL_H_
