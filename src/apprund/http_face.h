// The proxy's HTTP face: the handler installed on the one-connection HTTP
// server of every HTTP connection.
//
//   httpHandler h = newHttpFace(p, completed);
//   auto srv = std::make_shared<httpConnServer>(conn, buffered, opts, h);
//
// For each request the face asks p->localDrain to admit it; a refused
// request is shed with status 503, "Connection: close" and a problem
// document. An admitted one is answered, then the gate is left. After every
// request, served or shed, the face calls `completed` (which may be called
// any number of times and acts once).
#ifndef KORVEL_APPRUND_HTTP_FACE_H_
#define KORVEL_APPRUND_HTTP_FACE_H_

#include <functional>
#include <memory>

#include "apprund/http_server.h"
#include "apprund/proxy.h"

namespace korvel::apprund {

httpHandler newHttpFace(std::shared_ptr<const proxy> p, std::function<void()> completed);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_HTTP_FACE_H_
