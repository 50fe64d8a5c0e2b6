#include "apprund/proxy.h"

#include "apprund/serve_local.h"

namespace korvel::apprund {

std::shared_ptr<const proxy> newProxy(const ServeLocalOptions& opts) {
  auto p = std::make_shared<proxy>();
  p->upstreamBaseURL = opts.upstreamBaseURL;
  p->tapCredential = opts.tapCredential;
  p->authToken = opts.authToken;
  // fileScopeRoot stays empty and exchanges absent in a development session.
  // The client's requests never follow redirects: the base client follows
  // one only when a request asks for it, and the proxy never asks.
  p->httpClient = opts.httpClient ? opts.httpClient : std::make_shared<base::http::Client>();
  p->log = opts.log ? opts.log : base::DefaultLogger();
  p->afterBind = opts.afterBind;
  p->observer = opts.observer;
  p->localDrain = std::make_shared<localDrainGate>();
  p->firstByteTimeout = opts.firstByteTimeout;
  p->headerTimeout = opts.headerTimeout;
  return p;
}

void observe(const proxy& p, std::string_view verb, std::string_view action, int status,
             std::string_view body, const base::Error& err) {
  if (p.observer) p.observer->OnCall(verb, action, status, body, err);
}

}  // namespace korvel::apprund
