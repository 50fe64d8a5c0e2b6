#include "apprund/classify.h"

#include <thread>

#include "apprund/handle_conn.h"
#include "apprund/http_face.h"
#include "apprund/http_server.h"
#include "apprund/one_shot.h"
#include "apprund/peeked_conn.h"

namespace korvel::apprund {
namespace {

void serveHttp(const std::shared_ptr<const proxy>& p, const base::Context& ctx,
               peekedConn& pc) {
  auto done = std::make_shared<oneShot>();
  auto completed = [done] { done->Fire(); };

  httpServerOptions opts;
  opts.headerTimeout = p->headerTimeout;
  opts.baseContext = ctx;
  opts.onClosed = completed;
  auto srv = std::make_shared<httpConnServer>(pc.conn(), pc.Buffered(), std::move(opts),
                                              newHttpFace(p, completed));
  std::thread([srv] { srv->Serve(); }).detach();

  // Serving context cancelled before the first request completed: close the
  // connection, then wait for the server to let go of it.
  base::Context::Subscription stop = ctx.OnDone([srv] { srv->Close(); });
  done->Wait();
}

}  // namespace

void handleContainerConn(const std::shared_ptr<const proxy>& p, const base::Context& ctx,
                         const std::shared_ptr<unixConn>& conn) {
  peekedConn pc(conn);
  conn->SetReadDeadline(base::Clock::now() + p->firstByteTimeout);
  if (!pc.Fill().ok()) {
    pc.Close();
    return;
  }
  conn->SetReadDeadline(std::nullopt);

  if (pc.Peek() == 0x00) {
    handleConn(*p, ctx, pc);
    return;
  }
  serveHttp(p, ctx, pc);
}

}  // namespace korvel::apprund
