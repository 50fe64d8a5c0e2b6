/*
 * Copies the serve options into the state of one proxy run and hands it out as const, so tasks can
 * only read it; observe passes a call's outcome on when an observer is set.
 */
#include "apprund/proxy.h"

#include "apprund/serve_local.h"

namespace korvel::apprund {

std::shared_ptr<const proxy> newProxy(const ServeLocalOptions& opts) {
  auto p = std::make_shared<proxy>();
  p->upstreamBaseURL = opts.upstreamBaseURL;
  p->tapCredential = opts.tapCredential;
  p->authToken = opts.authToken;
  // fileScopeRoot stays empty and exchanges absent in a development session.
  p->log = opts.log ? opts.log : base::DefaultLogger();
  p->afterBind = opts.afterBind;
  p->observer = opts.observer;
  // Made here, not taken from the options: ServeLocal waits on this gate once its connection
  // handlers are done.
  p->localDrain = std::make_shared<localDrainGate>();
  p->client = opts.client;
  p->timers = opts.timers;
  return p;
}

void observe(const proxy& p, std::string_view verb, std::string_view action, int status,
             std::string_view body, const base::Error& err) {
  if (p.observer) p.observer->OnCall(verb, action, status, body, err);
}

}  // namespace korvel::apprund
