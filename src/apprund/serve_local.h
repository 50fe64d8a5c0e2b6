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
// ServeLocal prepares the socket's directory (0700; a looser one is refused),
// refuses to take over a socket on which another process answers, removes a
// stale one, binds, sets the socket file to 0600 and serves every connection
// on a thread of its own: a first byte 0x00 is the framed broker protocol,
// anything else HTTP/1.1. On cancellation it stops accepting (the socket file
// goes away), waits for the connection handlers and the HTTP exchanges in
// flight within the grace period, and returns no error after a clean drain or
// "apprund: serve local graceful shutdown: context deadline exceeded" when the
// grace period ran out (the remaining connections are closed then). Errors of
// the preparation are returned before anything is bound. ServeLocal prints
// nothing.
#ifndef KORVEL_APPRUND_SERVE_LOCAL_H_
#define KORVEL_APPRUND_SERVE_LOCAL_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "apprund/observer.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/log.h"

namespace korvel::apprund {

struct ServeLocalOptions {
  std::shared_ptr<base::Logger> log;  // null: the process default logger
  std::string socketPath;
  std::string upstreamBaseURL;
  std::string tapCredential;
  std::string authToken;
  std::shared_ptr<base::http::Client> httpClient;  // null: a fresh client
  std::chrono::milliseconds grace{0};              // zero: 10 seconds
  std::shared_ptr<Observer> observer;              // may be null

  // Hooks and timers that tests shorten; the defaults are the product's.
  std::function<void()> afterBind;                    // run right after bind
  std::chrono::milliseconds firstByteTimeout{5000};   // silence before the first byte
  std::chrono::milliseconds headerTimeout{10000};     // reading one HTTP request header
};

base::Error ServeLocal(const base::Context& ctx, const ServeLocalOptions& opts);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_SERVE_LOCAL_H_
