// Interim HTTP face until the real one lands: it sheds requests through the
// drain gate exactly as the real face will, and answers every admitted
// request 501 with a problem document. This file goes away with that change.
#include "apprund/http_face.h"

namespace korvel::apprund {
namespace {

constexpr std::string_view kShedDetail =
    "the local governed proxy is shutting down; this exchange arrived after shutdown drained "
    "and was shed before dispatch";

}  // namespace

httpHandler newHttpFace(std::shared_ptr<const proxy> p, std::function<void()> completed) {
  return [p = std::move(p), completed = std::move(completed)](httpExchange& ex) {
    if (p->localDrain && !p->localDrain->enter()) {
      ex.SetHeader("Connection", "close");
      writeProblem(ex, 503, "", kShedDetail, std::nullopt, std::nullopt, "", std::nullopt,
                   std::nullopt);
      completed();
      return;
    }
    ex.SetHeader("Content-Type", "application/problem+json");
    ex.Write(501,
             R"({"type":"about:blank","title":"Not Implemented","status":501,)"
             R"("detail":"apprund: the HTTP face is not built yet"})"
             "\n");
    if (p->localDrain) p->localDrain->leave();
    completed();
  };
}

}  // namespace korvel::apprund
