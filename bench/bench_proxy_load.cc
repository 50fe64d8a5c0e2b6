// What the proxy costs inside the process, in one run (its rate against
// nginx is measured from outside, by the shared yardstick):
//
//   1. Latency and throughput of framed governed calls through ServeLocal
//      with 1, 16 and 64 concurrent clients, beside the same calls made
//      straight to the platform with the shared HTTP client (the no-proxy
//      limit), and beside handleRequest run on a loop of the calling thread
//      (the forwarding without socket and framing).
//   2. Resident memory and threads with 10,000 idle connections: half HTTP
//      kept alive between requests, half not yet past their first byte
//      (target < 64 MiB; threads constant).
//   3. Peak memory added by one 25 MiB document read-back (< 1 MiB).
//
// The platform is a minimal keep-alive HTTP/1.1 responder inside this
// program that answers at once and streams documents from a fixed buffer,
// so that its own memory does not count against the proxy.
//
//   build-x/bench/bench_proxy_load [seconds-per-point]     (default 2)
//
// Measures 2 and 3 run in processes of their own (this program started again
// with --serve or --read-back), so that the figures are the proxy's alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apprund/forward.h"
#include "apprund/serve_local.h"
#include "apprund/test_loop.h"
#include "base/context.h"
#include "base/http_client.h"
#include "base/log.h"
#include "brokeruds/limits.h"
#include "brokeruds/request.h"
#include "testing/temp_dir.h"

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;

constexpr char kPeerToken[] = "bench-peer-token";
constexpr int64_t kDocumentBytes = brokeruds::MaxResultBytes;

// ---------------------------------------------------------------------------
// The platform: thread per connection, keep-alive, answers at once.

class FastPlatform {
 public:
  FastPlatform() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd_, 1024) != 0)
      std::abort();
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FastPlatform() {
    stopping_ = true;
    ::shutdown(lfd_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> ts;
    {
      std::lock_guard lock(mu_);
      for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
    ::close(lfd_);
  }
  const std::string& url() const { return url_; }

 private:
  void acceptLoop() {
    for (;;) {
      int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mu_);
      conns_.push_back(c);
      threads_.emplace_back([this, c] { serve(c); });
    }
  }

  static bool sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  void serve(int c) {
    std::string buf;
    char chunk[16384];
    static const std::string kSmall =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n"
        "{\"ok\":true}";
    static const std::string kFill(65536, 'd');
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
      }
      std::string head = buf.substr(0, end);
      for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t body_len = 0;
      if (size_t at = head.find("content-length:"); at != std::string::npos)
        body_len = std::strtoul(head.c_str() + at + 15, nullptr, 10);
      while (buf.size() < end + 4 + body_len) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
      }
      const std::string_view body = std::string_view(buf).substr(end + 4, body_len);
      const bool document = body.find("read_document_bytes") != std::string_view::npos;
      // "small.bin" asks for a 64 KiB document, for warming up.
      const int64_t size = body.find("small.bin") != std::string_view::npos ? 65536 : kDocumentBytes;
      buf.erase(0, end + 4 + body_len);
      if (!document) {
        if (!sendAll(c, kSmall.data(), kSmall.size())) return;
        continue;
      }
      const std::string docHead =
          "HTTP/1.1 200 OK\r\nX-Document-Mime: application/octet-stream\r\n"
          "X-Document-Total-Bytes: " + std::to_string(size) +
          "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
      if (!sendAll(c, docHead.data(), docHead.size())) return;
      for (int64_t left = size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<int64_t>(left, kFill.size()));
        if (!sendAll(c, kFill.data(), n)) return;
        left -= static_cast<int64_t>(n);
      }
    }
  }

  int lfd_ = -1;
  std::string url_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------
// Measurement helpers.

std::string procStatus(const char* key, const std::string& pid = "self") {
  std::ifstream f("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return line.substr(std::string(key).size());
  return "";
}
long statusKiB(const char* key, const std::string& pid = "self") {
  return std::strtol(procStatus(key, pid).c_str(), nullptr, 10);
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Stats {
  double rps = 0;
  double p50_us = 0;
  double p99_us = 0;
  size_t calls = 0;
  size_t failures = 0;
};

// Runs `call` on `clients` threads for `seconds`; each thread records the
// latency of every successful call.
template <typename Call>
Stats measure(int clients, double seconds, Call call) {
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::atomic<size_t> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  auto begin = Clock::now();
  for (int i = 0; i < clients; ++i)
    ts.emplace_back([&, i] {
      auto& mine = lat[static_cast<size_t>(i)];
      while (!stop.load(std::memory_order_relaxed)) {
        auto t0 = Clock::now();
        bool ok = call();
        auto t1 = Clock::now();
        if (ok)
          mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        else
          failures.fetch_add(1);
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : ts) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Stats s;
  s.calls = all.size();
  s.failures = failures.load();
  if (all.empty()) return s;
  std::sort(all.begin(), all.end());
  s.rps = static_cast<double>(all.size()) / elapsed;
  s.p50_us = all[all.size() / 2];
  s.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return s;
}

int dialUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool readFull(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One framed governed call: dial, one request frame, one answer frame.
bool framedCall(const std::string& socket, const std::string& frame) {
  int fd = dialUnix(socket);
  if (fd < 0) return false;
  bool ok = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(frame.size());
  char head[4];
  if (ok) ok = readFull(fd, head, 4);
  if (ok) {
    uint32_t n = 0;
    for (char b : head) n = n << 8 | static_cast<unsigned char>(b);
    std::string body(n, '\0');
    ok = readFull(fd, body.data(), n) && body.find("\"outcome\":\"ok\"") != std::string::npos;
  }
  ::close(fd);
  return ok;
}

std::string frameOf(const brokeruds::Request& r) {
  std::string body;
  if (!brokeruds::EncodeRequest(r, &body).ok()) std::abort();
  auto n = static_cast<uint32_t>(body.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         body;
}

void raiseFdLimit() {
  rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

apprund::ServeLocalOptions optionsFor(const std::string& socket, const std::string& url) {
  apprund::ServeLocalOptions opts;
  opts.log = base::DiscardLogger();
  opts.socketPath = socket;
  opts.upstreamBaseURL = url;
  opts.tapCredential = "tap_bench";
  opts.authToken = kPeerToken;
  return opts;
}

// Child: serves on `socket` until SIGTERM.
int serveChild(const std::string& socket, const std::string& url) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);  // before any thread starts
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread waiter([&term, cancel = cancel] {
    int sig = 0;
    ::sigwait(&term, &sig);
    cancel();
  });
  base::Error err = apprund::ServeLocal(ctx, optionsFor(socket, url));
  waiter.join();
  return err.ok() ? 0 : 1;
}

// Child: one 64 KiB read-back to warm up, then one of 25 MiB; prints how
// much the second raised the process's peak resident memory. The read leg
// needs a file-scope root, which ServeLocal never sets, so the calls go
// straight to handleRequest.
int readBackChild(const std::string& url) {
  korvel::testing::TempDir scope;
  apprund::proxy p = *apprund::newProxy(optionsFor(scope.Join("unused.sock"), url));
  p.fileScopeRoot = scope.path();
  auto readBack = [&](const char* name) {
    brokeruds::Request rb;
    rb.Kind = "action";
    rb.Verb = "query";
    rb.Action = "read";
    rb.AuthToken = kPeerToken;
    rb.ParamsJSON = R"({"verb":"read_document_bytes","targetPath":")" + scope.Join(name) +
                    R"("})";
    return rb;
  };
  apprund::testLoop loop(p);
  brokeruds::Response warm = loop.run(apprund::handleRequest(loop.env(), readBack("small.bin")));
  if (warm.Outcome != "ok") std::printf("warm-up read-back failed: %s\n", warm.Error.c_str());
  long hwm_before = statusKiB("VmHWM:");
  auto t0 = Clock::now();
  brokeruds::Response r = loop.run(apprund::handleRequest(loop.env(), readBack("doc.bin")));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  long hwm_after = statusKiB("VmHWM:");
  std::printf("\n25 MiB read-back (%s, %.0f ms): peak memory %ld KiB -> %ld KiB (+%ld KiB, "
              "target < 1024 KiB)\n",
              r.Outcome.c_str(), ms, hwm_before, hwm_after, hwm_after - hwm_before);
  return r.Outcome == "ok" ? 0 : 1;
}

pid_t spawnSelf(const char* self, std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>(self)};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// 10,000 idle connections to a proxy in a process of its own: 5,000 HTTP
// ones kept alive after one request, 5,000 that have not sent their first
// byte (measured within the 5 s the classifier gives them).
void idleConnections(const char* self, const std::string& url) {
  korvel::testing::TempDir dir;
  const std::string socket = dir.Join("proxy.sock");
  pid_t pid = spawnSelf(self, {"--serve", socket, url});
  if (pid < 0) {
    std::printf("\ncould not start the serving process\n");
    return;
  }
  const std::string spid = std::to_string(pid);
  for (int tries = 0;; ++tries) {
    if (int fd = dialUnix(socket); fd >= 0) {
      ::close(fd);
      break;
    }
    if (tries == 2000) {
      std::printf("\nthe serving process did not start listening\n");
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  long threads_before = statusKiB("Threads:", spid);
  long rss_before = statusKiB("VmRSS:", spid);
  const std::string request = "POST /v1/query HTTP/1.1\r\nHost: unix\r\nAuthorization: Bearer " +
                              std::string(kPeerToken) + "\r\nContent-Length: 2\r\n\r\n{}";
  std::vector<int> idle;
  size_t http_ok = 0;
  for (int i = 0; i < 5000; ++i) {
    int fd = dialUnix(socket);
    if (fd < 0) break;
    idle.push_back(fd);
    char buf[4096];
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0 &&
        ::recv(fd, buf, sizeof buf, 0) > 0)
      ++http_ok;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the loops settle
  long rss_http = statusKiB("VmRSS:", spid);
  auto silent_from = Clock::now();
  for (int i = 0; i < 5000; ++i) {
    int fd = dialUnix(socket);
    if (fd < 0) break;
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the loops take them in
  long rss_after = statusKiB("VmRSS:", spid);
  long threads_after = statusKiB("Threads:", spid);
  double silent_age = std::chrono::duration<double>(Clock::now() - silent_from).count();
  std::printf("\n%zu idle connections (%zu HTTP kept alive, the rest silent for %.1f s): proxy "
              "RSS %ld KiB -> %ld KiB (+%.1f MiB, target < 64 MiB; HTTP ones +%.1f MiB, silent "
              "ones +%.1f MiB); threads %ld -> %ld\n",
              idle.size(), http_ok, silent_age, rss_before, rss_after,
              (rss_after - rss_before) / 1024.0, (rss_http - rss_before) / 1024.0,
              (rss_after - rss_http) / 1024.0, threads_before, threads_after);
  for (int fd : idle) ::close(fd);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void readBackPeak(const char* self, const std::string& url) {
  std::fflush(stdout);
  pid_t pid = spawnSelf(self, {"--read-back", url});
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--serve") return serveChild(argv[2], argv[3]);
  if (argc == 3 && std::string_view(argv[1]) == "--read-back") return readBackChild(argv[2]);
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  raiseFdLimit();
  std::printf("machine: %u cores, load average at start %s\n",
              std::thread::hardware_concurrency(), loadAverage().c_str());

  FastPlatform platform;
  korvel::testing::TempDir dir;
  apprund::ServeLocalOptions opts;
  opts.log = base::DiscardLogger();
  opts.socketPath = dir.Join("proxy.sock");
  opts.upstreamBaseURL = platform.url();
  opts.tapCredential = "tap_bench";
  opts.authToken = kPeerToken;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Error served;
  std::thread server([&, ctx = ctx] { served = apprund::ServeLocal(ctx, opts); });
  while (true) {
    int fd = dialUnix(opts.socketPath);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  brokeruds::Request req;
  req.Kind = "action";
  req.Verb = "action";
  req.Action = "bench.run";
  req.ParamsJSON = R"({"input":"hello","n":42})";
  req.AuthToken = kPeerToken;
  const std::string frame = frameOf(req);

  base::http::Client direct_client;
  base::http::Request direct;
  direct.method = "POST";
  direct.url = platform.url() + "/v1/actions/bench.run";
  direct.headers = {{"Authorization", "Bearer tap_bench"}, {"Content-Type", "application/json"}};
  direct.body = req.ParamsJSON;
  direct.body_cap = brokeruds::MaxFrameBytes;
  auto directCall = [&] {
    base::http::Response resp;
    return direct_client.Do(base::Context::Background(), direct, &resp).ok() &&
           resp.status == 200;
  };
  auto proxiedCall = [&] { return framedCall(opts.socketPath, frame); };
  // The forwarding alone (handleRequest on a loop of the caller's thread):
  // what the proxy costs without the socket and framing.
  std::shared_ptr<const apprund::proxy> inproc_proxy = apprund::newProxy(opts);
  auto inprocCall = [&] {
    thread_local std::unique_ptr<apprund::testLoop> loop;
    if (!loop) loop = std::make_unique<apprund::testLoop>(*inproc_proxy);
    return loop->run(apprund::handleRequest(loop->env(), req)).Outcome == "ok";
  };

  // Warm both paths (connections, pools, lazily loaded code).
  measure(4, 0.2, directCall);
  measure(4, 0.2, proxiedCall);

  std::printf("\n%-8s %-8s %12s %10s %10s %9s\n", "clients", "path", "calls/s", "p50 us",
              "p99 us", "failures");
  double direct_rps16 = 0, proxy_rps16 = 0, direct_p50_1 = 0, proxy_p50_1 = 0;
  for (int clients : {1, 16, 64}) {
    Stats d = measure(clients, seconds, directCall);
    Stats p = measure(clients, seconds, proxiedCall);
    Stats f = measure(clients, seconds, inprocCall);
    std::printf("%-8d %-8s %12.0f %10.1f %10.1f %9zu\n", clients, "direct", d.rps, d.p50_us,
                d.p99_us, d.failures);
    std::printf("%-8d %-8s %12.0f %10.1f %10.1f %9zu\n", clients, "inproc", f.rps, f.p50_us,
                f.p99_us, f.failures);
    std::printf("%-8d %-8s %12.0f %10.1f %10.1f %9zu\n", clients, "proxy", p.rps, p.p50_us,
                p.p99_us, p.failures);
    if (clients == 1) direct_p50_1 = d.p50_us, proxy_p50_1 = p.p50_us;
    if (clients == 16) direct_rps16 = d.rps, proxy_rps16 = p.rps;
  }
  std::printf("\nproxy adds %.1f us at p50 with one client (target < 100 us)\n",
              proxy_p50_1 - direct_p50_1);
  std::printf("proxy keeps %.0f%% of direct throughput at 16 clients (target >= 50%%)\n",
              direct_rps16 > 0 ? 100.0 * proxy_rps16 / direct_rps16 : 0.0);

  // The memory figures come from processes of their own, so that neither
  // this program's clients and platform nor the measures before count.
  idleConnections(argv[0], platform.url());
  readBackPeak(argv[0], platform.url());

  cancel();
  server.join();
  std::printf("\nload average at end %s; ServeLocal returned: %s\n", loadAverage().c_str(),
              served.ToString().c_str());
  return 0;
}
