#include "base/http_client.h"

#include <curl/curl.h>
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/curl_api.h"
#include "base/http_field.h"
#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::base::http {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libcurl itself is loaded and initialised by the first request
    // (curl::Load). A peer that closes while TLS writes would otherwise
    // kill the process: transfers run with CURLOPT_NOSIGNAL, so curl does
    // not mask it for us.
    ::signal(SIGPIPE, SIG_IGN);
  });
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// "POST" -> "Post", the way Go names a request in its errors.
std::string opName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i)
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op;
}

// Everything one transfer's callbacks touch.
struct Transfer {
  const Request* req = nullptr;
  Response* resp = nullptr;
  bool headers_done = false;  // the final answer's header block has ended
  bool cap_hit = false;       // the write callback stopped at body_cap + 1
  bool head_ended = false;    // headers_only: stopped at the header's end
  size_t delivered = 0;       // body bytes kept or handed to body_sink
  Error sink_err;             // what body_sink returned, when it failed
  std::optional<std::string> bad_status;  // the code of a malformed status line
};

// The status code of a status line "HTTP/<version> <code>[ <reason>]": three
// digits, or nothing.
std::optional<int> statusCode(std::string_view line, std::string* code_text) {
  const size_t sp = line.find(' ');
  std::string_view code = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  code = code.substr(0, code.find(' '));
  *code_text = std::string(code);
  if (code.size() != 3) return std::nullopt;
  for (char c : code)
    if (c < '0' || c > '9') return std::nullopt;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new answer (a redirect hop or an interim 1xx): start over.
    t->resp->headers.clear();
    t->resp->status = 0;
    t->headers_done = false;
    if (!t->req->body_sink) {
      t->resp->body.clear();
      t->delivered = 0;
    }
    // Anything but three digits is no answer; stop here (curl would read
    // "HTTP/2222" as status 2222).
    std::string code;
    std::optional<int> status = statusCode(trim(line), &code);
    if (!status) {
      t->bad_status = std::move(code);
      return 0;
    }
    t->resp->status = *status;
    return size * n;
  }
  std::string_view l = trim(line);
  if (l.empty()) {
    if (t->resp->status >= 200) {
      t->headers_done = true;
      // (A redirect to follow is not the final answer.)
      const bool redirect = t->req->follow_redirects && t->resp->status / 100 == 3;
      if (t->req->headers_only && !redirect) {
        t->head_ended = true;
        return 0;  // ends the transfer here
      }
    }
    return size * n;
  }
  size_t colon = l.find(':');
  if (colon != std::string_view::npos)
    t->resp->headers.emplace_back(std::string(trim(l.substr(0, colon))),
                                  std::string(trim(l.substr(colon + 1))));
  return size * n;
}

size_t onWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  size_t take = len;
  bool stop = false;
  if (t->req->body_cap >= 0) {
    // Keep at most cap + 1 bytes: one byte past the cap proves the overrun.
    const size_t room = static_cast<size_t>(t->req->body_cap) + 1 - t->delivered;
    if (len >= room) {
      take = room;
      stop = true;
    }
  }
  if (t->req->body_sink) {
    Error err = t->req->body_sink(std::string_view(data, take));
    if (!err.ok()) {
      t->sink_err = err;
      return 0;
    }
  } else {
    t->resp->body.append(data, take);
  }
  t->delivered += take;
  if (stop) {
    t->cap_hit = true;
    t->resp->over_cap = true;
    return 0;  // ends the transfer: the rest is not wanted
  }
  return len;
}

int onPrereq(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->resp->connected = true;
  return CURL_PREREQFUNC_OK;
}

struct Target {
  std::string host;  // as in the URL, without brackets
  std::string port;  // explicit or the scheme's default
};

Target parseTarget(const curl::Api& api, const std::string& url) {
  Target t;
  CURLU* u = api.url();
  if (api.url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    if (api.url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      t.host = part;
      api.free(part);
      if (t.host.size() > 1 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
    }
    if (api.url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      t.port = part;
      api.free(part);
    }
  }
  api.url_cleanup(u);
  return t;
}

// The dial part of a transport error, Go-style: "dial tcp 127.0.0.1:1" or
// "dial unix /run/app.sock".
std::string dialName(const curl::Api& api, CURL* easy, const Request& req) {
  if (!req.unix_socket.empty()) return "dial unix " + req.unix_socket;
  Target t = parseTarget(api, req.url);
  char* ip = nullptr;
  std::string host = t.host;
  if (api.GetString(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) host = ip;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "dial tcp " + host + ":" + t.port;
}

// The system's wording for a failed transfer (without the request's name).
std::string describe(const curl::Api& api, CURL* easy, const Request& req, CURLcode rc,
                     const char* errbuf, bool headers_done) {
  long os_errno = 0;
  api.GetLong(easy, CURLINFO_OS_ERRNO, &os_errno);
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      return dialName(api, easy, req) + ": connect: " +
             (os_errno ? ErrnoText(static_cast<int>(os_errno)) : std::string("connection refused"));
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + parseTarget(api, req.url).host + ": no such host";
    case CURLE_OPERATION_TIMEDOUT:
      return headers_done ? "i/o timeout" : dialName(api, easy, req) + ": i/o timeout";
    case CURLE_GOT_NOTHING:
      return "EOF";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_RECV_ERROR:
      if (os_errno) return "read: " + ErrnoText(static_cast<int>(os_errno));
      break;
    case CURLE_SEND_ERROR:
      if (os_errno) return "write: " + ErrnoText(static_cast<int>(os_errno));
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      return std::string("tls: failed to verify certificate: ") +
             (*errbuf ? errbuf : api.easy_strerror(rc));
    case CURLE_TOO_MANY_REDIRECTS:
      return "stopped after 10 redirects";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return std::string("invalid URL: ") + (*errbuf ? errbuf : api.easy_strerror(rc));
    default:
      break;
  }
  std::string text = *errbuf ? errbuf : api.easy_strerror(rc);
  // Sentence case to lower case ("Could not..." -> "could not..."), but a
  // word in capitals stays ("CONNECT tunnel failed").
  if (text.size() > 1 && !std::isupper(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return "";
}

// Idle (multi, easy) pairs. A connection lives in the cache of the multi
// handle that made it, so the two stay together; a pair is used by one
// transfer at a time and keeps its open connections while idle.
struct Client::Pool {
  struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };
  std::mutex mu;
  std::vector<Handle> idle;  // guarded by mu

  Handle Get(const curl::Api* api) {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Handle h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return Handle{api->multi_init(), api->easy_init()};
  }
  void Put(Handle h) {
    std::lock_guard lock(mu);
    idle.push_back(h);
  }
  ~Pool() {
    // Handles exist only once libcurl has been loaded.
    const curl::Api* api = nullptr;
    if (idle.empty() || !curl::Load(&api).ok()) return;
    for (Handle& h : idle) {
      api->easy_cleanup(h.easy);
      api->multi_cleanup(h.multi);
    }
  }
};

Client::Client() : pool_(std::make_unique<Pool>()) { globalInit(); }
Client::~Client() = default;

Error Client::Do(const Context& ctx, const Request& req, Response* resp) {
  *resp = Response{};
  const std::string name = fmt::format("{} \"{}\"", opName(req.method), req.url);
  if (ctx.Done()) {
    Error why = ctx.Err();
    return Wrap(why, ErrTransport, fmt::format("{}: {}", name, why.message()));
  }

  for (const auto& [k, v] : req.headers)
    if (!ValidFieldValue(v)) return Wrapf(ErrTransport, "{}: {}", name, InvalidFieldValueText(k));

  const curl::Api* api = nullptr;
  if (Error err = curl::Load(&api); !err.ok())
    return Wrap(err, ErrTransport, fmt::format("{}: {}", name, err.message()));

  Pool::Handle h = pool_->Get(api);
  if (!h.multi || !h.easy) {
    if (h.easy) api->easy_cleanup(h.easy);
    if (h.multi) api->multi_cleanup(h.multi);
    return Wrapf(ErrTransport, "{}: cannot start a transfer", name);
  }
  CURL* e = h.easy;
  api->easy_reset(e);

  Transfer t;
  t.req = &req;
  t.resp = resp;
  char errbuf[CURL_ERROR_SIZE] = {0};

  api->SetPointer(e, CURLOPT_URL, req.url.c_str());
  api->SetLong(e, CURLOPT_PATH_AS_IS, 1L);  // "." and ".." segments go as written
  api->SetLong(e, CURLOPT_NOSIGNAL, 1L);
  api->SetPointer(e, CURLOPT_ERRORBUFFER, errbuf);
  api->SetFunction(e, CURLOPT_HEADERFUNCTION, onHeader);
  api->SetPointer(e, CURLOPT_HEADERDATA, &t);
  api->SetFunction(e, CURLOPT_WRITEFUNCTION, onWrite);
  api->SetPointer(e, CURLOPT_WRITEDATA, &t);
  api->SetFunction(e, CURLOPT_PREREQFUNCTION, onPrereq);
  api->SetPointer(e, CURLOPT_PREREQDATA, &t);
  api->SetPointer(e, CURLOPT_PROTOCOLS_STR, "http,https");
  api->SetPointer(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (req.follow_redirects) {
    api->SetLong(e, CURLOPT_FOLLOWLOCATION, 1L);
    api->SetLong(e, CURLOPT_MAXREDIRS, 10L);
  }
  if (!req.unix_socket.empty()) api->SetPointer(e, CURLOPT_UNIX_SOCKET_PATH, req.unix_socket.c_str());
  if (req.fresh_connection) {
    api->SetLong(e, CURLOPT_FRESH_CONNECT, 1L);
    api->SetLong(e, CURLOPT_FORBID_REUSE, 1L);
  }
  if (req.connect_timeout)
    api->SetLong(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout->count()));

  // Proxies: only when asked, never for loopback or a unix socket.
  std::string noproxy;
  if (req.use_proxy_env && req.unix_socket.empty()) {
    const char* env = std::getenv("no_proxy");
    if (!env || !*env) env = std::getenv("NO_PROXY");
    if (env && *env) noproxy = std::string(env) + ",";
    noproxy += "localhost,127.0.0.0/8,::1";
    api->SetPointer(e, CURLOPT_NOPROXY, noproxy.c_str());
    // The proxy's answer to CONNECT is not the answer: a tunnel refused is
    // a failure to reach the origin, not a body cut short.
    api->SetLong(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  } else {
    api->SetPointer(e, CURLOPT_PROXY, "");
  }
  // Trust roots: the system bundle curl was built with, unless SSL_CERT_FILE
  // or SSL_CERT_DIR name others (the variables OpenSSL-based tools honour).
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) api->SetPointer(e, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) api->SetPointer(e, CURLOPT_CAPATH, d);

  // Method and body.
  if (req.body) {
    api->SetOffset(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    api->SetPointer(e, CURLOPT_POSTFIELDS, req.body->data());
    if (req.method != "POST") api->SetPointer(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    api->SetLong(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    api->SetLong(e, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    api->SetOffset(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    api->SetPointer(e, CURLOPT_POSTFIELDS, "");
  } else {
    api->SetPointer(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // Headers: exactly those given. Suppress what curl would add on its own.
  curl_slist* hdrs = nullptr;
  bool has_accept = false, has_ctype = false;
  for (const auto& [k, v] : req.headers) {
    has_accept = has_accept || equalFold(k, "Accept");
    has_ctype = has_ctype || equalFold(k, "Content-Type");
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    hdrs = api->slist_append(hdrs, line.c_str());
  }
  if (!has_accept) hdrs = api->slist_append(hdrs, "Accept:");
  if (req.body || req.method == "POST") {
    hdrs = api->slist_append(hdrs, "Expect:");
    if (!has_ctype) hdrs = api->slist_append(hdrs, "Content-Type:");
  }
  api->SetPointer(e, CURLOPT_HTTPHEADER, hdrs);

  CURLcode rc = CURLE_OK;
  bool canceled = false;
  {
    api->multi_add_handle(h.multi, e);
    // Wakes the poll below at once when the context ends. The subscription
    // is dropped before the handle goes back to the pool.
    Context::Subscription sub = ctx.OnDone([api, m = h.multi] { api->multi_wakeup(m); });
    for (;;) {
      int running = 0;
      CURLMcode mc = api->multi_perform(h.multi, &running);
      if (mc != CURLM_OK) {
        rc = CURLE_RECV_ERROR;
        break;
      }
      if (!running) {
        int left = 0;
        rc = CURLE_OK;
        while (CURLMsg* m = api->multi_info_read(h.multi, &left))
          if (m->msg == CURLMSG_DONE && m->easy_handle == e) rc = m->data.result;
        break;
      }
      if (ctx.Done()) {
        canceled = true;
        break;
      }
      api->multi_poll(h.multi, nullptr, 0, 1000, nullptr);
      if (ctx.Done()) {
        canceled = true;
        break;
      }
    }
    sub = Context::Subscription();
    api->multi_remove_handle(h.multi, e);
  }
  api->slist_free_all(hdrs);
  if (t.bad_status) {
    resp->status = 0;
  } else if (resp->status == 0) {
    long code = 0;
    api->GetLong(e, CURLINFO_RESPONSE_CODE, &code);
    resp->status = static_cast<int>(code);
  }

  Error result;
  if (canceled) {
    Error why = ctx.Err();
    if (t.headers_done)
      result = Wrap(why, ErrBodyRead, why.message());
    else
      result = Wrap(why, ErrTransport, fmt::format("{}: {}", name, why.message()));
  } else if (rc == CURLE_WRITE_ERROR && (t.cap_hit || t.head_ended)) {
    result = Error();  // the cap or the header's end ended it, by design
  } else if (rc == CURLE_WRITE_ERROR && !t.sink_err.ok()) {
    result = t.sink_err;
  } else if (t.bad_status) {
    result = Wrapf(ErrTransport, "{}: malformed HTTP status code {}", name, Quoted(*t.bad_status));
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL && resp->connected) {
    // A status line curl refuses itself (a code under 100, or of four
    // digits), before the header callback would see it: no answer either.
    result = Wrapf(ErrTransport, "{}: malformed HTTP status code", name);
  } else if (rc != CURLE_OK) {
    std::string text = describe(*api, e, req, rc, errbuf, t.headers_done);
    // (Too many redirects ends the transfer after an answer's header, but
    // no body was being read: the request as a whole failed.)
    if (t.headers_done && rc != CURLE_TOO_MANY_REDIRECTS)
      result = Wrapf(ErrBodyRead, "{}", text);
    else
      result = Wrapf(ErrTransport, "{}: {}", name, text);
  }
  pool_->Put(h);
  return result;
}

}  // namespace korvel::base::http
