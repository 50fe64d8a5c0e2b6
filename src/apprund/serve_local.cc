#include "apprund/serve_local.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cerrno>
#include <list>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "apprund/accepted_socket.h"
#include "apprund/classify.h"
#include "apprund/hangup_watch.h"
#include "apprund/loop_deadlines.h"
#include "apprund/one_shot.h"
#include "apprund/socket_dir.h"
#include "apprund/stale_socket.h"
#include "apprund/unix_listener.h"
#include "apprund/wait_group.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::apprund {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kDefaultGrace{10};
constexpr int kWorkerThreads = 2;
// Descriptors kept free beyond the app's connections, for the upstream
// calls those connections make (see admissionLimit).
constexpr int kDescriptorReserve = 64;
// From this many open connections on, every loop accepts (until fewer than
// half of it are open); below, the first loop accepts alone, since a new
// connection wakes every loop that watches the listener and all but one of
// them for nothing.
constexpr size_t kShareAcceptingAt = 8;

int cpusAvailable() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
    n -= 3;  // ".", ".." and the directory's own descriptor
  }
  return n;
}

// How many app connections may be open at once: all the descriptors the
// process may open, less those open now and a reserve for the calls to the
// platform, so that calls always find descriptors to finish with. Clients
// beyond it wait in the listen backlog.
size_t admissionLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const long limit = static_cast<long>(rl.rlim_cur) - openDescriptors() - kDescriptorReserve;
  return static_cast<size_t>(std::max(16L, limit));
}

// Accept failures that say "not now" rather than "never": the process or
// the system ran out of descriptors or memory, or the client left first.
bool transientAcceptError(const errorCode& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted;
}

struct serveState;

// One event loop: its thread, its upstream client, its watch on the
// listener and its live connections, all touched by the loop's thread only
// (`open` excepted).
struct servingLoop {
  struct conn {
    explicit conn(unixSocket s) : sock(std::move(s)) {}
    unixSocket sock;
    asio::cancellation_signal stop;
    bool counted = true;  // still in the wait group of connection handlers
  };

  servingLoop(const proxy& p, asio::thread_pool& workers)
      : client(io, p.client), env{p, client, workers} {
    // Its descriptor is made now, with the others, not at the first request.
    asio::use_service<hangupWatch>(io);
    asio::use_service<loopDeadlines>(io);
  }

  // Only this loop's thread starts, completes, cancels or closes anything
  // on its sockets and timers (other threads post to it): Asio's lock of
  // each descriptor's state is left out. Posting stays locked.
  asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  upstreamClient client;
  servingEnv env;
  std::list<conn> conns;
  std::vector<std::list<conn>::iterator> ended;  // tasks ended; their frames may not be gone yet
  bool cutting = false;
  std::atomic<size_t> open{0};  // connections handed to this loop and not yet ended
  // The shared listening descriptor while this loop accepts; released,
  // never closed (ServeLocal closes the descriptor once).
  asio::local::stream_protocol::acceptor listener{io};
  asio::steady_timer acceptPause{io};
  std::thread thread;

  void spawn(unixSocket sock, serveState& st);
  void eraseEnded();
  void cutAll();
};

// What ServeLocal, the accept task and the loops share.
struct serveState {
  std::shared_ptr<const proxy> p;
  base::Context caller = base::Context::Background();
  std::string socketPath;
  asio::thread_pool workers{kWorkerThreads};
  std::vector<std::unique_ptr<servingLoop>> loops;
  int listenFd = -1;  // watched by every loop that accepts; closed after the accept tasks

  waitGroup handlers;             // connections not yet done with their first exchange
  std::atomic<size_t> live{0};    // app connections open now
  size_t admission = SIZE_MAX;    // at most this many open at once
  bool followCpus = false;        // loops in use follow the CPUs the process may use
  std::atomic<bool> closing{false};
  std::atomic<size_t> accepting{0};         // accept tasks not yet ended
  std::atomic<bool> sharing{false};         // every loop in use accepts, not only the first
  std::atomic<Clock::rep> lastAcceptWarn{0};  // shared: at most one warning a second

  std::mutex errMu;
  base::Error acceptErr;  // guarded by errMu; the first one stays
  oneShot wake;           // cancellation or an accept failure
  oneShot acceptDone;

  void fail(base::Error err) {
    {
      std::lock_guard lock(errMu);
      if (acceptErr.ok()) acceptErr = std::move(err);
    }
    wake.Fire();
  }
};

void servingLoop::eraseEnded() {
  if (cutting) return;  // (cutAll walks the list)
  for (auto it : ended) conns.erase(it);
  ended.clear();
}

void servingLoop::spawn(unixSocket sock, serveState& st) {
  eraseEnded();
  auto it = conns.emplace(conns.end(), std::move(sock));
  conn& c = *it;
  auto completed = [&c, &st] {
    if (c.counted) {
      c.counted = false;
      st.handlers.Done();
    }
  };
  asio::co_spawn(io, handleContainerConn(env, c.sock, completed),
                 asio::bind_cancellation_slot(
                     c.stop.slot(), [this, it, &st, completed](std::exception_ptr) {
                       // Also a task that ended by an exception leaves
                       // the count. Its frames go once this returns: the
                       // entry is erased by a later handler, not by one
                       // posted now, which would make the loop look for
                       // events once more before it sleeps.
                       completed();
                       errorCode ec;
                       it->sock.close(ec);
                       open.fetch_sub(1);
                       st.live.fetch_sub(1);
                       eraseEnded();
                       ended.push_back(it);
                     }));
}

void servingLoop::cutAll() {
  cutting = true;
  for (conn& c : conns) {
    c.stop.emit(asio::cancellation_type::terminal);
    errorCode ec;
    c.sock.close(ec);
  }
  cutting = false;
  client.shutdown();
  asio::use_service<loopDeadlines>(io).release();
}

// Starts `loop` watching the listener. Each loop watches the one
// descriptor in its own epoll set: a new connection wakes every loop that
// is waiting for one, and the first to accept it has it.
errorCode watchListener(const serveState& st, servingLoop& loop) {
  errorCode ec;
  loop.listener.assign(asio::local::stream_protocol(), st.listenFd, ec);
  if (!ec) loop.listener.non_blocking(true, ec);  // accept4 below must not wait
  errorCode ignored;
  if (ec) loop.listener.release(ignored);
  return ec;
}

// The loop among the first `active` serving the fewest connections; `self`
// on a tie.
servingLoop& leastLoaded(const serveState& st, servingLoop& self, size_t active) {
  servingLoop* least = &self;
  for (size_t i = 0; i < active; ++i)
    if (st.loops[i]->open.load() < least->open.load()) least = st.loops[i].get();
  return *least;
}

// Lets every loop in use accept once enough connections are open.
void startSharing(serveState& st) {
  if (st.sharing.load() || st.live.load() < kShareAcceptingAt || st.sharing.exchange(true)) return;
  for (size_t i = 1; i < st.loops.size(); ++i)
    asio::post(st.loops[i]->io, [l = st.loops[i].get()] { l->acceptPause.cancel(); });
}

// The accept task of loop `index`. Under load every loop in use accepts,
// so that accepting is shared out like the serving, and a connection
// crosses threads only to even out the load: it goes to the loop serving
// the fewest. Connections go to as many loops as the process has CPUs now:
// when it is confined to fewer after starting (taskset, cgroups), the loops
// beyond those would only take turns on the same CPUs. A loop that does
// not accept stops watching the listener, so that connections do not wake
// it, and looks again once a second or when sharing starts.
awaitable<void> acceptLoop(serveState& st, size_t index) {
  co_await asio::this_coro::throw_if_cancelled(false);
  servingLoop& self = *st.loops[index];
  asio::steady_timer& pause = self.acceptPause;
  std::chrono::milliseconds backoff{0};
  size_t active = st.loops.size();
  Clock::time_point recount{};
  auto accepts = [&] { return index < active && (index == 0 || st.sharing.load()); };
  while (!st.closing.load()) {
    if (st.followCpus && Clock::now() >= recount) {
      active = std::min(st.loops.size(), static_cast<size_t>(cpusAvailable()));
      recount = Clock::now() + std::chrono::seconds(1);
    }
    errorCode ec;
    if (!accepts()) {
      self.listener.release(ec);
      pause.expires_after(std::chrono::seconds(1));
      co_await pause.async_wait(nothrow);
      continue;
    }
    if (st.live.load() >= st.admission) {
      // Every admitted connection is open: wait for one to close.
      pause.expires_after(std::chrono::milliseconds(5));
      co_await pause.async_wait(nothrow);
      continue;
    }
    int fd = -1;
    if (!self.listener.is_open()) {
      ec = watchListener(st, self);
    } else {
      fd = ::accept4(self.listener.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) ec = errorCode(errno, asio::error::get_system_category());
    }
    if (ec == asio::error::interrupted) continue;
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      if (st.sharing.load() && st.live.load() < kShareAcceptingAt / 2) st.sharing.store(false);
      if (!accepts()) continue;  // this loop stops watching (above)
      // The backlog is empty. The listener is watched edge-triggered, so
      // the wait starts only now that accepting has found nothing.
      std::tie(ec) = co_await self.listener.async_wait(unixSocket::wait_read, nothrow);
      if (!ec) continue;
    }
    if (ec) {
      if (st.caller.Done() || st.closing.load()) break;
      if (!transientAcceptError(ec)) {
        base::Error cause = base::SysError("accept", ec.value());
        st.fail(base::Wrapf(cause, "apprund: serve local http on uds socket {}: {}",
                            base::Quoted(st.socketPath), cause.message()));
        break;
      }
      // Out of descriptors or memory: pause, and keep the waiting clients
      // in the backlog meanwhile.
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff * 2, std::chrono::milliseconds(1000));
      const Clock::rep now = Clock::now().time_since_epoch().count();
      Clock::rep last = st.lastAcceptWarn.load();
      if (now - last >= Clock::duration(std::chrono::seconds(1)).count() &&
          st.lastAcceptWarn.compare_exchange_strong(last, now)) {
        st.p->log->Warn("apprund: udsproxy accept failed; retrying",
                        {{"error", base::SysError("accept", ec.value()).message()},
                         {"duration_ms", backoff.count()}});
      }
      pause.expires_after(backoff);
      co_await pause.async_wait(nothrow);
      continue;
    }
    if (fd < 0) continue;  // the listener is watched from now on
    backoff = std::chrono::milliseconds(0);
    servingLoop& target = leastLoaded(st, self, active);
    unixSocket sock(target.io);
    if (adoptAccepted(sock, fd)) continue;  // closed; the client sees its connection end
    st.handlers.Add();
    st.live.fetch_add(1);
    target.open.fetch_add(1);
    startSharing(st);
    if (&target == &self) {
      target.spawn(std::move(sock), st);  // this loop: the task starts once the accept task yields
    } else {
      asio::post(target.io, [&target, &st, sock = std::move(sock)]() mutable {
        target.spawn(std::move(sock), st);
      });
    }
  }
  errorCode ec;
  self.listener.release(ec);
  if (st.accepting.fetch_sub(1) == 1) st.acceptDone.Fire();
}

// Stops accepting: the socket file goes now, and each loop stops watching
// the listener (ServeLocal closes it once the accept tasks have ended).
void closeListener(serveState& st) {
  st.closing.store(true);
  ::unlink(st.socketPath.c_str());
  for (auto& loop : st.loops) {
    asio::post(loop->io, [l = loop.get()] {
      errorCode ec;
      l->listener.release(ec);
      l->acceptPause.cancel();
    });
  }
}

// Cuts every connection, lets each loop run until its tasks have ended, and
// joins the threads.
void stopLoops(serveState& st) {
  for (auto& loop : st.loops) {
    asio::post(loop->io, [l = loop.get()] { l->cutAll(); });
    loop->work.reset();
  }
  for (auto& loop : st.loops)
    if (loop->thread.joinable()) loop->thread.join();
  st.workers.join();
}

}  // namespace

base::Error ServeLocal(const base::Context& ctx, const ServeLocalOptions& in) {
  ServeLocalOptions opts = in;
  if (!opts.log) opts.log = base::DefaultLogger();

  if (base::Error err = ensureLocalSocketDir(base::DirName(opts.socketPath)); !err.ok()) return err;
  if (base::Error err = removeStaleSocket(ctx, opts.socketPath); !err.ok()) return err;

  serveState st;
  st.p = newProxy(opts);
  st.caller = ctx;
  st.socketPath = opts.socketPath;

  // Every thread runs before the socket appears: a client that finds the
  // socket finds the whole server behind it.
  const int loops = opts.loops > 0 ? opts.loops : cpusAvailable();
  st.followCpus = opts.loops <= 0;
  for (int i = 0; i < loops; ++i)
    st.loops.push_back(std::make_unique<servingLoop>(*st.p, st.workers));
  for (auto& loop : st.loops)
    loop->thread = std::thread([l = loop.get()] { l->io.run(); });

  // Counted before the socket appears, so that nothing is opened after it
  // (the listener itself comes out of the reserve).
  st.admission = admissionLimit();

  int fd = -1;
  if (base::Error err = listen(*st.p, opts.socketPath, &fd); !err.ok()) {
    stopLoops(st);
    return err;
  }
  st.listenFd = fd;
  st.accepting.store(st.loops.size());
  for (size_t i = 0; i < st.loops.size(); ++i)
    asio::co_spawn(st.loops[i]->io, acceptLoop(st, i), asio::detached);

  base::Context::Subscription onCancel = ctx.OnDone([&st] { st.wake.Fire(); });
  st.wake.Wait();
  onCancel = base::Context::Subscription();

  base::Error acceptErr;
  {
    std::lock_guard lock(st.errMu);
    acceptErr = st.acceptErr;
  }
  closeListener(st);
  st.acceptDone.Wait();
  ::close(st.listenFd);  // clients still in the backlog see their connection refused
  if (!acceptErr.ok()) {
    stopLoops(st);
    return acceptErr;
  }

  // Draining: handlers first, then the HTTP exchanges in flight.
  const auto grace = opts.grace.count() == 0 ? std::chrono::milliseconds(kDefaultGrace) : opts.grace;
  const Clock::time_point deadline = Clock::now() + grace;
  bool drained = st.handlers.WaitUntil(deadline);
  if (drained) drained = st.p->localDrain->waitOut()->WaitUntil(deadline);
  stopLoops(st);
  if (drained) return base::Error();
  return base::Wrapf(base::ErrDeadlineExceeded, "apprund: serve local graceful shutdown: {}",
                     base::ErrDeadlineExceeded.message());
}

}  // namespace korvel::apprund
