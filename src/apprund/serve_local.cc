#include "apprund/serve_local.h"

#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "apprund/classify.h"
#include "apprund/one_shot.h"
#include "apprund/proxy.h"
#include "apprund/socket_dir.h"
#include "apprund/stale_socket.h"
#include "apprund/unix_conn.h"
#include "apprund/unix_listener.h"
#include "apprund/wait_group.h"
#include "base/quote.h"

namespace korvel::apprund {
namespace {

constexpr std::chrono::seconds kDefaultGrace{10};

// State shared by ServeLocal, its accept loop, the connection handlers and
// the drain waiter. Handlers may outlive ServeLocal (after the grace period),
// so it lives on the heap and is owned jointly.
struct serveState {
  // The tracked connections; close-all shuts each down.
  std::mutex connsMu;
  std::unordered_set<std::shared_ptr<unixConn>> conns;  // guarded by connsMu

  waitGroup handlers;

  // Holds at most one error; the first one stays.
  std::mutex errMu;
  base::Error acceptErr;  // guarded by errMu

  // Fired on cancellation of the caller's context or on an accept error.
  oneShot wake;

  void closeAll() {
    std::unordered_set<std::shared_ptr<unixConn>> taken;
    {
      std::lock_guard lock(connsMu);
      for (const auto& c : conns) c->Shutdown();
      taken.swap(conns);  // the set starts over empty
    }
  }

  void untrack(const std::shared_ptr<unixConn>& c) {
    std::lock_guard lock(connsMu);
    conns.erase(c);
  }
};

void acceptLoop(const base::Context& caller, const std::shared_ptr<const proxy>& p,
                const base::Context& serving, const std::shared_ptr<unixListener>& ln,
                const std::shared_ptr<serveState>& st) {
  for (;;) {
    int fd = -1;
    base::Error err = ln->Accept(&fd);
    if (!err.ok()) {
      if (caller.Done()) return;
      {
        std::lock_guard lock(st->errMu);
        if (st->acceptErr.ok())
          st->acceptErr = base::Wrapf(err, "apprund: serve local http on uds socket {}: {}",
                                      base::Quoted(ln->path()), err.message());
      }
      st->wake.Fire();
      return;
    }
    auto conn = std::make_shared<unixConn>(fd);
    {
      std::lock_guard lock(st->connsMu);
      st->conns.insert(conn);
    }
    st->handlers.Add();
    std::thread([p, serving, conn, st] {
      handleContainerConn(p, serving, conn);
      st->untrack(conn);
      st->handlers.Done();
    }).detach();
  }
}

}  // namespace

base::Error ServeLocal(const base::Context& ctx, const ServeLocalOptions& in) {
  ServeLocalOptions opts = in;
  if (!opts.log) opts.log = base::DefaultLogger();

  if (base::Error err = ensureLocalSocketDir(dirOf(opts.socketPath)); !err.ok()) return err;
  if (base::Error err = removeStaleSocket(ctx, opts.socketPath); !err.ok()) return err;

  std::shared_ptr<const proxy> p = newProxy(opts);

  std::shared_ptr<unixListener> ln;
  if (base::Error err = listen(*p, ctx, opts.socketPath, &ln); !err.ok()) return err;

  // Handlers keep running, with their contexts intact, while the caller's
  // context is cancelled; this one ends only when ServeLocal returns.
  auto [serving, cancelServing] = base::WithCancel(base::WithoutCancel(ctx));
  auto st = std::make_shared<serveState>();

  std::thread acceptor([ctx, p, serving = serving, ln, st] {
    acceptLoop(ctx, p, serving, ln, st);
  });

  base::Context::Subscription onCancel = ctx.OnDone([st] { st->wake.Fire(); });
  st->wake.Wait();

  base::Error acceptErr;
  {
    std::lock_guard lock(st->errMu);
    acceptErr = st->acceptErr;
  }
  if (!acceptErr.ok()) {
    ln->Close();
    acceptor.join();  // it has already returned after reporting
    st->closeAll();
    cancelServing();
    return acceptErr;
  }

  // Cancelled: stop accepting (the socket file goes with the listener).
  ln->Close();
  acceptor.join();

  auto drained = std::make_shared<oneShot>();
  std::shared_ptr<localDrainGate> gate = p->localDrain;
  std::thread([st, gate, drained] {
    st->handlers.Wait();
    gate->waitOut()->Wait();
    drained->Fire();
  }).detach();

  auto grace = opts.grace.count() == 0 ? std::chrono::milliseconds(kDefaultGrace) : opts.grace;
  if (drained->WaitFor(grace)) {
    cancelServing();
    return base::Error();
  }
  st->closeAll();
  cancelServing();
  return base::Wrapf(base::ErrDeadlineExceeded, "apprund: serve local graceful shutdown: {}",
                     base::ErrDeadlineExceeded.message());
}

}  // namespace korvel::apprund
