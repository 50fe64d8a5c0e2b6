// The read-only state of one proxy run, shared by every task of every event
// loop, and the per-loop view a task works with.
//
//   ServeLocal builds the proxy once, before the socket is bound:
//   std::shared_ptr<const proxy> p = newProxy(opts);
//   ... tasks read env.p.authToken, env.p.log ... without locking.
//
// Operations of the proxy are free functions taking the proxy (or the
// servingEnv of the calling task), each declared in the header of its own
// concept: observe (observer.h), handleContainerConn (classify.h),
// handleConn (handle_conn.h), handleRequest (forward.h), governedCall
// (governed_call.h), ServeHTTP (http_face.h).
//
// Invariant: nothing in the proxy changes after newProxy returns. The drain
// gate, the logger, the observer and the exchange registry are shared
// objects that lock themselves; the proxy only points at them.
#ifndef KORVEL_APPRUND_PROXY_H_
#define KORVEL_APPRUND_PROXY_H_

#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "apprund/drain_gate.h"
#include "apprund/observer.h"
#include "apprund/upstream_client.h"
#include "base/log.h"

namespace korvel::apprund {

// The live exchanges of a proxy that serves dispatched exchanges; defined
// with the forwarding code. A development session has none.
class exchangeRegistry;

// The deadlines of the connection tasks; tests shorten them.
struct connTimers {
  std::chrono::milliseconds firstByte{5000};   // silence before the first byte
  std::chrono::milliseconds header{10000};     // reading one HTTP request header
  std::chrono::milliseconds frameDrain{5000};  // discarding an oversized frame
  // Lingering close: after an answer that leaves request bytes unread the
  // write side is shut and what still arrives is read and dropped, for at
  // most lingerTime in all, lingerTimeout of silence, or lingerBytes.
  std::chrono::milliseconds lingerTime{30000};
  std::chrono::milliseconds lingerTimeout{5000};
  size_t lingerBytes = 64u << 20;
};

struct proxy {
  std::string upstreamBaseURL;  // the platform's base URL, as given
  std::string tapCredential;    // credential for governed calls without a registry
  std::string authToken;        // peer-auth token; empty admits nothing
  std::string fileScopeRoot;    // root of the per-invocation file scope; empty here
  std::shared_ptr<exchangeRegistry> exchanges;  // none in a development session
  std::shared_ptr<base::Logger> log;            // never null
  std::function<void()> afterBind;              // run once right after bind; may be empty
  std::shared_ptr<Observer> observer;           // may be null
  std::shared_ptr<localDrainGate> localDrain;   // never null
  upstreamClient::Options client;               // settings of every loop's client
  connTimers timers;
};

// What a task of one event loop works with: the shared proxy, its loop's
// upstream client (never follows redirects) and the worker pool for file
// work. Valid for the task's whole life.
struct servingEnv {
  const proxy& p;
  upstreamClient& client;
  asio::thread_pool& workers;
};

struct ServeLocalOptions;

// Builds the proxy of one ServeLocal run from its options: the process
// default logger where none is given, an empty file-scope root, no exchange
// registry, a fresh drain gate.
std::shared_ptr<const proxy> newProxy(const ServeLocalOptions& opts);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_PROXY_H_
