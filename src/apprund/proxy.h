// The read-only state of one proxy run, shared by every connection handler.
//
//   ServeLocal builds it once, before the socket is bound:
//   std::shared_ptr<const proxy> p = newProxy(opts);
//   ... handlers read p->authToken, p->httpClient, p->log ... without locking.
//
// Operations of the proxy are free functions taking `const proxy&` (or the
// shared pointer when they outlive the call), each declared in the header of
// its own concept: observe (observer.h), listen (unix_listener.h),
// handleContainerConn (classify.h), handleConn (handle_conn.h),
// handleRequest (forward.h), the HTTP face (http_face.h). New operations go
// in new files the same way; this header need not change for them.
//
// Invariant: nothing here changes after newProxy returns. The drain gate, the
// HTTP client, the logger and the exchange registry are shared objects that
// lock themselves; the proxy only points at them.
#ifndef KORVEL_APPRUND_PROXY_H_
#define KORVEL_APPRUND_PROXY_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "apprund/drain_gate.h"
#include "apprund/observer.h"
#include "base/http_client.h"
#include "base/log.h"

namespace korvel::apprund {

// The live exchanges of a proxy that serves dispatched exchanges; defined
// with the forwarding code. A development session has none.
class exchangeRegistry;

struct proxy {
  std::string upstreamBaseURL;  // the platform's base URL, as given
  std::string tapCredential;    // credential for governed calls without a registry
  std::string authToken;        // peer-auth token; empty admits nothing
  std::string fileScopeRoot;    // root of the per-invocation file scope; empty here
  std::shared_ptr<exchangeRegistry> exchanges;   // none in a development session
  std::shared_ptr<base::http::Client> httpClient;  // never null; never follows redirects
  std::shared_ptr<base::Logger> log;               // never null
  std::function<void()> afterBind;                 // run once right after bind; may be empty
  std::shared_ptr<Observer> observer;              // may be null
  std::shared_ptr<localDrainGate> localDrain;      // never null

  // Timers of the connection handlers.
  std::chrono::milliseconds firstByteTimeout{5000};  // classification peek
  std::chrono::milliseconds headerTimeout{10000};    // HTTP request header
};

struct ServeLocalOptions;

// Builds the proxy of one ServeLocal run from its options: the process
// default logger and a fresh HTTP client (no overall timeout) where none is
// given, an empty file-scope root, no exchange registry, a fresh drain gate.
std::shared_ptr<const proxy> newProxy(const ServeLocalOptions& opts);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_PROXY_H_
