// Load on the proxy's HTTP face, beside the same load sent straight to its
// upstream and through nginx as a unix-socket reverse proxy to that upstream.
//
//   build-x/bench/bench_http_face                 # 3 s per run
//   BENCH_SECONDS=10 build-x/bench/bench_http_face
//   BENCH_TARGET=face BENCH_CLIENTS=16 perf record -g build-x/bench/bench_http_face
//
// Every client keeps one connection alive and sends POST /v1/query (a
// 40-byte JSON body, the Bearer peer-auth token) one request after another;
// a minimal upstream answers 200 with a small JSON body. Runs with 1, 16 and 64
// clients against each of:
//   direct  TCP to the upstream (the floor under both proxies)
//   face    the proxy's socket, served by ServeLocal (upstream over TCP, kept alive)
//   nginx   nginx -p <tmp> listening on a unix socket, proxy_pass to the
//           upstream with a keepalive pool (skipped when nginx is absent)
// and prints requests per second and the 50th and 99th percentile latency.
// The goal: at 16 clients the face serves at least nginx's rate with no worse
// p99.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apprund/serve_local.h"
#include "base/context.h"
#include "base/log.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "korvel-local-00112233445566778899aabbccddeeff";
constexpr std::string_view kBody = R"({"query":"select 1","params":{"x":[1,2]}})";

// Opens a fresh connection: "unix:<path>" or "tcp:<port>". -1 on failure.
int dial(const std::string& target) {
  if (target.rfind("unix:", 0) == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = target.substr(5);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(4))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One keep-alive client: sends, reads one whole response (Content-Length
// framed), repeats until `stop`. Records each request's latency.
struct clientResult {
  std::vector<double> latencies_us;
  long errors = 0;
};

bool roundTrip(int fd, const std::string& request, std::string& buf) {
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  buf.clear();
  size_t head_end = std::string::npos;
  size_t want = 0;
  char chunk[8192];
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = buf.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t at = buf.find("Content-Length: ");
        if (at == std::string::npos || at > head_end) {
          at = buf.find("content-length: ");
          if (at == std::string::npos || at > head_end) return false;
        }
        want = head_end + 4 + std::strtoul(buf.c_str() + at + 16, nullptr, 10);
        if (buf.compare(0, 12, "HTTP/1.1 200") != 0) return false;
      }
    }
    if (head_end != std::string::npos && buf.size() >= want) return buf.size() == want;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

struct runResult {
  double rps = 0, p50_us = 0, p99_us = 0;
  long requests = 0, errors = 0;
};

runResult load(const std::string& target, const std::string& request, int clients,
               std::chrono::milliseconds duration) {
  std::atomic<bool> stop{false};
  std::vector<clientResult> results(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      clientResult& r = results[static_cast<size_t>(i)];
      r.latencies_us.reserve(1 << 16);
      std::string buf;
      int fd = dial(target);
      while (!stop.load(std::memory_order_relaxed)) {
        if (fd < 0) {
          ++r.errors;
          std::this_thread::sleep_for(10ms);
          fd = dial(target);
          continue;
        }
        auto t0 = Clock::now();
        if (!roundTrip(fd, request, buf)) {
          ++r.errors;
          ::close(fd);
          fd = dial(target);
          continue;
        }
        r.latencies_us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      if (fd >= 0) ::close(fd);
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(duration);
  stop.store(true);
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  runResult out;
  for (auto& r : results) {
    all.insert(all.end(), r.latencies_us.begin(), r.latencies_us.end());
    out.errors += r.errors;
  }
  std::sort(all.begin(), all.end());
  out.requests = static_cast<long>(all.size());
  out.rps = static_cast<double>(all.size()) / secs;
  if (!all.empty()) {
    out.p50_us = all[all.size() / 2];
    out.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return out;
}

std::string requestFor(std::string_view host) {
  return "POST /v1/query HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nAuthorization: Bearer " + std::string(kToken) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody.size()) +
         "\r\n\r\n" + std::string(kBody);
}

bool waitDial(const std::string& target) {
  for (int i = 0; i < 500; ++i) {
    int fd = dial(target);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The upstream of every run: a minimal keep-alive HTTP/1.1 responder on
// 127.0.0.1, one thread per connection, answering every request 200 with a
// small JSON body. (The test stand-in records every request, which a load
// run cannot afford.)
class miniPlatform {
 public:
  miniPlatform() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1024);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::thread([fd = fd_] {
      for (;;) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::thread(serve, c).detach();
      }
    }).detach();
  }
  uint16_t port() const { return port_; }

 private:
  static void serve(int c) {
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static const std::string kBody = R"({"rows":[[1]],"count":1})";
    static const std::string kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    std::string buf;
    char chunk[8192];
    for (;;) {
      size_t head_end = buf.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t body = 0;
        for (const char* name : {"Content-Length: ", "content-length: "}) {
          size_t at = buf.find(name);
          if (at != std::string::npos && at < head_end) body = std::strtoul(buf.c_str() + at + 16, nullptr, 10);
        }
        if (buf.size() >= head_end + 4 + body) {
          buf.erase(0, head_end + 4 + body);
          if (::send(c, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) break;
          continue;
        }
      }
      ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
    }
    ::close(c);
  }
  int fd_ = -1;
  uint16_t port_ = 0;
};

// nginx as a unix-socket reverse proxy to the upstream, in its own prefix.
class nginxProxy {
 public:
  nginxProxy(const std::string& dir, uint16_t upstream_port) : dir_(dir) {
    socket_ = dir + "/nginx.sock";
    std::ofstream conf(dir + "/nginx.conf");
    conf << "worker_processes 2;\n"
         << "error_log " << dir << "/error.log;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  client_body_temp_path " << dir << "/body;\n"
         << "  proxy_temp_path " << dir << "/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/scgi;\n"
         << "  upstream standin { server 127.0.0.1:" << upstream_port << "; keepalive 64; }\n"
         << "  server {\n"
         << "    listen unix:" << socket_ << ";\n"
         << "    keepalive_requests 100000000;\n"
         << "    location / {\n"
         << "      proxy_pass http://standin;\n"
         << "      proxy_http_version 1.1;\n"
         << "      proxy_set_header Connection \"\";\n"
         << "    }\n"
         << "  }\n"
         << "}\n";
    conf.close();
    std::string conf_path = dir + "/nginx.conf";
    const char* argv[] = {"nginx", "-p", dir.c_str(), "-c", conf_path.c_str(),
                          "-g", "daemon off;", nullptr};
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, const_cast<char* const*>(argv),
                       environ) != 0)
      pid_ = -1;
  }
  ~nginxProxy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  bool ok() { return pid_ > 0 && waitDial("unix:" + socket_); }
  const std::string& socket() const { return socket_; }

 private:
  std::string dir_, socket_;
  pid_t pid_ = -1;
};

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto duration = std::chrono::milliseconds(3000);
  if (const char* s = std::getenv("BENCH_SECONDS")) duration = std::chrono::milliseconds(
      static_cast<long>(std::atof(s) * 1000));

  miniPlatform platform;
  korvel::testing::TempDir dir;

  korvel::apprund::ServeLocalOptions opts;
  opts.log = korvel::base::DiscardLogger();
  opts.socketPath = dir.Join("p/uds.sock");
  opts.upstreamBaseURL = "http://127.0.0.1:" + std::to_string(platform.port());
  opts.tapCredential = "kds_bench";
  opts.authToken = std::string(kToken);
  auto [ctx, cancel] = korvel::base::WithCancel(korvel::base::Context::Background());
  std::thread serving([&opts, ctx = ctx] {
    korvel::base::Error err = korvel::apprund::ServeLocal(ctx, opts);
    if (!err.ok()) std::fprintf(stderr, "ServeLocal: %s\n", err.message().c_str());
  });
  if (!waitDial("unix:" + opts.socketPath)) {
    std::fprintf(stderr, "the proxy's socket did not come up\n");
    return 1;
  }
  nginxProxy nginx(dir.path(), platform.port());
  const bool have_nginx = nginx.ok();
  if (!have_nginx) std::fprintf(stderr, "nginx did not start; its rows are skipped\n");

  struct target {
    const char* name;
    std::string address, request;
  };
  std::vector<target> targets = {
      {"direct", "tcp:" + std::to_string(platform.port()), requestFor("127.0.0.1")},
      {"face", "unix:" + opts.socketPath, requestFor("unix")},
  };
  if (have_nginx) targets.push_back({"nginx", "unix:" + nginx.socket(), requestFor("unix")});

  std::printf("load average before: %s; %u cores; %.1f s per run\n", loadAverage().c_str(),
              std::thread::hardware_concurrency(), duration.count() / 1000.0);
  std::printf("%-8s %8s %12s %10s %10s %8s\n", "target", "clients", "req/s", "p50 us",
              "p99 us", "errors");
  std::vector<int> client_counts = {1, 16, 64};
  if (const char* c = std::getenv("BENCH_CLIENTS")) client_counts = {std::atoi(c)};
  const char* only = std::getenv("BENCH_TARGET");
  for (int clients : client_counts) {
    for (const target& t : targets) {
      if (only && std::string_view(only) != t.name) continue;
      load(t.address, t.request, clients, 300ms);  // warm up connections and pools
      runResult r = load(t.address, t.request, clients, duration);
      std::printf("%-8s %8d %12.0f %10.0f %10.0f %8ld\n", t.name, clients, r.rps, r.p50_us,
                  r.p99_us, r.errors);
      std::fflush(stdout);
    }
  }
  std::printf("load average after: %s\n", loadAverage().c_str());
  cancel();
  serving.join();
  return 0;
}
