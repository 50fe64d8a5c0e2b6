// The least a framed proxy can do per call, to hold korvel dev's framed face
// against (bench/framed-floor.sh builds it and runs the two side by side).
//
//   framed_floor SOCKET PORT TOKEN
//
// Per connection accepted on SOCKET: one request frame read, one fixed POST
// sent to 127.0.0.1:PORT over a pool of kept-alive TCP connections, its
// answer read, one answer frame written ({"outcome":"ok","summary":<the
// platform's body>}), the connection closed. Nothing in the frame is read,
// nothing checked, nothing logged: what it spends per call is the system
// calls of a call and the kernel's work behind them, on one thread with one
// epoll set. Not a proxy to use: it trusts every peer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct conn {
  int fd = -1;
  bool upstream = false;
  char buf[8192];
  size_t len = 0;
  conn* peer = nullptr;  // the app connection an upstream one answers, and back
};

int epollSet = -1;
int listener = -1;
int port = 0;
std::string request;
std::vector<conn*> idle;
std::vector<conn*> ended;  // freed after the events at hand, which may name them

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void watch(conn* c) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.ptr = c;
  if (epoll_ctl(epollSet, EPOLL_CTL_ADD, c->fd, &ev) != 0) die("epoll_ctl");
}

void drop(conn* c) {
  close(c->fd);
  c->fd = -1;
  ended.push_back(c);
}

// Reads what is there; false at the end of the stream or on an error.
bool fill(conn* c) {
  for (;;) {
    if (c->len == sizeof c->buf) return false;
    const ssize_t n = recv(c->fd, c->buf + c->len, sizeof c->buf - c->len, 0);
    if (n > 0) {
      c->len += static_cast<size_t>(n);
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

conn* upstreamConn() {
  if (!idle.empty()) {
    conn* u = idle.back();
    idle.pop_back();
    return u;
  }
  auto* u = new conn;
  u->upstream = true;
  u->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(u->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(u->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("connect");
  fcntl(u->fd, F_SETFL, O_NONBLOCK);
  watch(u);
  return u;
}

// An app connection's frame, once whole, goes to the platform.
void onApp(conn* a) {
  if (a->peer != nullptr) return;  // sent on; the answer closes it
  if (!fill(a)) return drop(a);
  if (a->len < 4) return;
  const auto* b = reinterpret_cast<const unsigned char*>(a->buf);
  const size_t want = 4 + (size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3]);
  if (a->len < want) return;
  conn* u = upstreamConn();
  u->peer = a;
  a->peer = u;
  u->len = 0;
  if (send(u->fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    die("send");
}

// The platform's answer, once whole, goes back to the app as a frame.
void onUpstream(conn* u) {
  const bool open = fill(u);
  const std::string_view got(u->buf, u->len);
  const size_t head = got.find("\r\n\r\n");
  if (u->peer != nullptr && head != std::string_view::npos) {
    const size_t at = got.substr(0, head).find("Content-Length: ");
    const size_t body = at == std::string_view::npos ? 0 : std::strtoul(u->buf + at + 16, nullptr, 10);
    if (got.size() >= head + 4 + body) {
      conn* a = u->peer;
      std::string out(4, '\0');
      out += R"({"outcome":"ok","summary":)";
      out += got.substr(head + 4, body);
      out += '}';
      const size_t n = out.size() - 4;
      for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(n >> (24 - 8 * i));
      send(a->fd, out.data(), out.size(), MSG_NOSIGNAL);
      drop(a);
      u->peer = nullptr;
      u->len = 0;
      if (open) idle.push_back(u);
    }
  }
  if (open) return;
  if (u->peer != nullptr) drop(u->peer);
  std::erase(idle, u);
  drop(u);
}

void onListener() {
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto* a = new conn;
    a->fd = fd;
    onApp(a);
    // Watched only while its frame is incomplete (an added socket that
    // already holds bytes is reported at once).
    if (a->fd >= 0 && a->peer == nullptr) watch(a);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: framed_floor SOCKET PORT TOKEN\n");
    return 2;
  }
  port = std::atoi(argv[2]);
  const std::string body = R"({"x":1})";
  request = "POST /v1/query HTTP/1.1\r\nHost: 127.0.0.1:" + std::string(argv[2]) +
            "\r\nAuthorization: Bearer " + argv[3] +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
  epollSet = epoll_create1(EPOLL_CLOEXEC);
  listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof sa.sun_path) die("socket path");
  std::strcpy(sa.sun_path, argv[1]);
  unlink(argv[1]);
  if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("bind");
  if (listen(listener, 4096) != 0) die("listen");
  conn listening;
  listening.fd = listener;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &listening;
  if (epoll_ctl(epollSet, EPOLL_CTL_ADD, listener, &ev) != 0) die("epoll_ctl");
  epoll_event events[64];
  for (;;) {
    const int n = epoll_wait(epollSet, events, 64, -1);
    for (int i = 0; i < n; ++i) {
      auto* c = static_cast<conn*>(events[i].data.ptr);
      if (c->fd < 0) continue;
      if (c == &listening) {
        onListener();
      } else if (c->upstream) {
        onUpstream(c);
      } else {
        onApp(c);
      }
    }
    for (conn* c : ended) delete c;
    ended.clear();
  }
}
