#include "apprund/handle_conn.h"

#include "apprund/forward.h"
#include "brokeruds/drain.h"
#include "brokeruds/frame.h"

namespace korvel::apprund {
namespace {

struct closeOnExit {
  peekedConn& conn;
  ~closeOnExit() { conn.Close(); }
};

}  // namespace

void handleConn(const proxy& p, const base::Context& ctx, peekedConn& conn) {
  closeOnExit closer{conn};

  brokeruds::Request req;
  base::Error err = brokeruds::ReadRequest(conn, &req);
  if (const auto* big = base::As<brokeruds::FrameTooLargeError>(err)) {
    if (base::Error d = brokeruds::DrainOversizedFrame(conn, big); !d.ok()) {
      p.log->Warn("apprund: udsproxy failed to drain oversized frame", {{"error", d.message()}});
      return;
    }
    brokeruds::Response r;
    r.Outcome = "frame_too_large";
    r.Error = big->Text();
    if (base::Error w = brokeruds::WriteResponse(conn, r); !w.ok())
      p.log->Warn("apprund: udsproxy failed to write response", {{"error", w.message()}});
    return;
  }
  if (!err.ok()) {
    p.log->Warn("apprund: udsproxy failed to read request", {{"error", err.message()}});
    return;
  }

  brokeruds::Response r = handleRequest(p, ctx, req);
  if (base::Error w = brokeruds::WriteResponse(conn, r); !w.ok())
    p.log->Warn("apprund: udsproxy failed to write response", {{"error", w.message()}});
}

}  // namespace korvel::apprund
