// Runs the scaffolded app for real: its own unit tests with python3, and
// server.py on a private AF_UNIX socket, spoken to in raw HTTP/1.1 so that
// request targets reach the server exactly as written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/init.h"
#include "cli/init_templates.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace korvel::cli {
namespace {

using testing::Eventually;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The current environment without ORLITH_APP_LISTEN_UDS, plus `extra`.
std::vector<std::string> childEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  // The 22 characters compared include the "=", so a variable whose name merely starts the same
  // way is kept. Dropping the inherited value lets each test decide whether the variable is
  // absent, empty or set.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ORLITH_APP_LISTEN_UDS=", 22) != 0) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Starts argv[0] (searched in PATH) in `cwd` with stdout and stderr going to
// `log`. Returns the child's pid.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& log) {
  // These arrays only point into the strings of argv and env, which therefore must stay alive and
  // unchanged until the exec. They are built before the fork so that the child has no memory to
  // allocate.
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  // exec finds the end of each array by its null pointer, having no count to go by.
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The log is opened before the change of directory, so a relative `log` would be resolved
    // against the parent's directory. O_TRUNC makes each spawn start with an empty log, so a test
    // that spawns twice reads only the latest output.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stream buffers copied from the test process, which would
    // otherwise run or be flushed a second time. 127 is the shell's code for a command that could
    // not be run.
    if (fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execvpe(a[0], a.data(), e.data());
    ::_exit(127);
  }
  return pid;
}

// Blocks until the child ends and reaps it. Death by signal is reported the way a shell does, so
// SIGTERM (15) gives 143; -1 means that waitpid itself failed.
int waitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The interpreter behind "python3" in PATH, resolved once (version-manager
// shims can take seconds per start); empty when there is none.
const std::string& python() {
  static const std::string path = [] {
    TempDir tmp;
    // Uses write rather than print, so no newline follows the path and the log can be used as the
    // path unchanged.
    const int code = waitExit(spawn({"python3", "-c", "import sys; sys.stdout.write(sys.executable)"},
                                    childEnv({}), tmp.path(), tmp.Join("log")));
    // A python3 missing from PATH makes the child exit with 127, which becomes the empty string
    // that SetUp checks for.
    return code == 0 ? ReadFile(tmp.Join("log")) : std::string();
  }();
  return path;
}

// Returns a connected descriptor that the caller must close, or -1.
int connectUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed so that the path stays terminated: strncpy below copies at most one byte less than
  // sun_path holds. A usable path has to fit in that space.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  // Limits each read to ten seconds, so a server that keeps the connection open fails the test
  // instead of hanging it.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

// Sends `request` as is and reads until the server closes the connection.
std::string roundTrip(const std::string& sock, const std::string& request) {
  const int fd = connectUnix(sock);
  if (fd < 0) return "<connect failed>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  // Ends on 0, when the server has closed, or on an error such as the timeout; either way the
  // bytes received so far are returned. A request should therefore make the server close, or the
  // call waits out the timeout.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return raw;
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Splits `raw` into the responses it holds (Content-Length framed).
std::vector<Response> parse(std::string raw) {
  std::vector<Response> out;
  while (!raw.empty()) {
    const std::size_t end = raw.find("\r\n\r\n");
    // The shortest usable status line is 12 characters, "HTTP/1.1 200", with the code in the three
    // characters from index 9. Anything incomplete ends the parse, and the responses already found
    // are kept.
    if (end == std::string::npos || raw.size() < 12) break;
    Response r;
    r.status = std::atoi(raw.substr(9, 3).c_str());
    std::istringstream head(raw.substr(0, end));
    std::string line;
    // Reads past the status line, whose code has already been taken.
    std::getline(head, line);
    while (std::getline(head, line)) {
      // getline splits at the line feed and leaves the carriage return behind. The last header has
      // none, because `end` points at the one that follows it.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // If a header is repeated, the last value wins.
      r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    // Without a Content-Length the body is everything that is left, so no further response can
    // follow it.
    std::size_t len = raw.size() - end - 4;
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) len = std::stoul(it->second);
    // substr and erase both stop at the end of the string, so a body cut short comes out shorter
    // than its declared length and the loop then ends.
    r.body = raw.substr(end + 4, len);
    raw.erase(0, end + 4 + len);
    out.push_back(r);
  }
  return out;
}

// The target is pasted in unescaped, and "Connection: close" makes the server hang up so that
// roundTrip returns without waiting for the timeout.
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: unix\r\nConnection: close\r\n\r\n";
}
std::string post(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: unix\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Gives each test a freshly scaffolded app in its own temporary directory. A test that needs the
// server creates the run directory, prepares its files and then calls startServer; TearDown stops
// whatever is still running.
class ScaffoldedApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // An absent interpreter skips the test rather than failing it.
    if (python().empty()) GTEST_SKIP() << "python3 is not installed";
    std::ostringstream out, err;
    ASSERT_EQ(runInit({"myapp", "--dir", app_}, out, err), 0) << err.str();
  }
  void TearDown() override {
    // The guard matters: server_ is -1 when nothing runs, and kill with -1 signals every process
    // the user is allowed to signal.
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      // Reaps the server, so it is gone before the fixture's members are destroyed.
      waitExit(server_);
    }
  }

  // Starts server.py on sock_ and waits for its "listening on" line, which it
  // writes once the socket is bound, listening and set to its mode.
  void startServer() {
    server_ = spawn({python(), "server.py"}, childEnv({"ORLITH_APP_LISTEN_UDS=" + sock_}), app_, log_);
    const std::string line = "listening on " + sock_ + "\n";
    bool exited = false;
    const bool up = Eventually([&] {
      std::ifstream log(log_);  // not there until the child has opened it
      std::stringstream text;
      text << log.rdbuf();
      if (text.str().find(line) != std::string::npos) return true;
      int status;
      // WNOHANG only polls. If the server has died this also reaps it, and returning true ends the
      // wait at once instead of letting it time out.
      exited = ::waitpid(server_, &status, WNOHANG) == server_;
      return exited;
    });
    // A reaped pid may be given to another process, so TearDown must not signal it.
    if (exited) server_ = -1;
    // `up` is also true after an early exit, hence the second condition; the log then usually
    // holds the reason.
    ASSERT_TRUE(up && !exited) << "server.py did not start: " << ReadFile(log_);
  }

  // Must stay the first member: members are initialised in order of declaration, and the three
  // paths below are built from it.
  TempDir tmp_;
  std::string app_ = tmp_.Join("app");
  std::string sock_ = tmp_.Join("run/app.sock");
  std::string log_ = tmp_.Join("server.log");
  pid_t server_ = -1;
};

TEST_F(ScaffoldedApp, OwnUnitTestsPass) {
  const int code = waitExit(spawn({python(), "-m", "unittest", "discover", "tests"}, childEnv({}), app_, log_));
  const std::string log = ReadFile(log_);
  EXPECT_EQ(code, 0) << log;
  // Pins the number of tests in the template as well, so one that is lost or no longer discovered
  // is noticed even if the run succeeds.
  EXPECT_NE(log.find("Ran 2 tests"), std::string::npos) << log;
  EXPECT_NE(log.find("OK"), std::string::npos) << log;
}

TEST_F(ScaffoldedApp, RefusesToStartWithoutSocketVariable) {
  // Unset and set but empty must be refused alike.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"ORLITH_APP_LISTEN_UDS="}}) {
    const int code = waitExit(spawn({python(), "server.py"}, childEnv(extra), app_, log_));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(ReadFile(log_), "ORLITH_APP_LISTEN_UDS is not set \u2014 refusing to start\n");
  }
}

TEST_F(ScaffoldedApp, ReplacesStaleFileAndMakesSocket0700) {
  ASSERT_EQ(::mkdir(tmp_.Join("run").c_str(), 0700), 0);
  // An ordinary file now occupies the path. Binding a Unix socket to an existing name fails, so
  // the server has to remove the file first.
  WriteFile(sock_, "stale");
  // A fatal failure inside a helper only leaves the helper; this wrapper makes it end the test
  // too.
  ASSERT_NO_FATAL_FAILURE(startServer());
  struct stat st;
  ASSERT_EQ(::stat(sock_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type and keeps the permission bits together with set-uid, set-gid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const int fd = connectUnix(sock_);
  EXPECT_GE(fd, 0) << "not accepting connections";
  if (fd >= 0) ::close(fd);
}

TEST_F(ScaffoldedApp, RouteTable) {
  ASSERT_EQ(::mkdir(tmp_.Join("run").c_str(), 0700), 0);
  // The explicit length is needed because the data starts with a zero byte, which would otherwise
  // end the string at once.
  WriteFile(app_ + "/ui/data.bin", std::string("\x00\x01\xff", 3));
  WriteFile(tmp_.Join("secret.html"), "secret");
  // One link leads out of ui/ and must be refused, while the alias below stays inside and must be
  // served: the decision rests on where a link ends, not on its being a link.
  ASSERT_EQ(::symlink(tmp_.Join("secret.html").c_str(), (app_ + "/ui/escape.html").c_str()), 0);
  ASSERT_EQ(::symlink("index.html", (app_ + "/ui/alias.html").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(startServer());

  const std::string index = initIndexHTML("myapp");
  const std::string html = "text/html; charset=utf-8";
  const std::string json = "application/json";
  struct Case {
    std::string request;
    int status;
    std::string type, body;
  };
  // Targets are matched literally: a query string is part of the path and %2f is not decoded, so
  // both end in 404. A path that leaves ui/ gets 403 and one that stays inside but names no file
  // gets 404. For POST, a body that is empty, not JSON, not an object or nested too deeply falls
  // back to "world", while a name of another type is printed in Python's form, so null becomes
  // "None".
  const Case cases[] = {
      {get("/readyz"), 200, json, R"({"status": "ready"})"},
      {get("/readyz?probe=1"), 404, json, R"({"error": "not_found", "path": "/readyz?probe=1"})"},
      {get("/openapi.json"), 200, json,
       R"({"openapi": "3.0.0", "info": {"title": "myapp", "version": "0.1.0"}, "actions": ["hello"]})"},
      {get("/ui"), 200, html, index},
      {get("/ui/"), 200, html, index},
      {get("/ui/index.html"), 200, html, index},
      {get("/ui/alias.html"), 200, html, index},
      {get("/ui/data.bin"), 200, "application/octet-stream", std::string("\x00\x01\xff", 3)},
      {get("/ui/index.html?v=2"), 404, json, R"({"error": "not_found", "path": "/ui/index.html?v=2"})"},
      {get("/ui/missing.html"), 404, json, R"({"error": "not_found", "path": "/ui/missing.html"})"},
      {get("/ui/../server.py"), 403, json, R"({"error": "forbidden", "path": "/ui/../server.py"})"},
      {get("/ui/../../secret.html"), 403, json, R"({"error": "forbidden", "path": "/ui/../../secret.html"})"},
      {get("/ui//etc/passwd"), 403, json, R"({"error": "forbidden", "path": "/ui//etc/passwd"})"},
      {get("/ui/escape.html"), 403, json, R"({"error": "forbidden", "path": "/ui/escape.html"})"},
      {get("/ui/..%2fserver.py"), 404, json, R"({"error": "not_found", "path": "/ui/..%2fserver.py"})"},
      {get("/ui/.."), 403, json, R"({"error": "forbidden", "path": "/ui/.."})"},
      {get("/ui/."), 404, json, R"({"error": "not_found", "path": "/ui/."})"},  // the directory itself
      {get("/uix"), 404, json, R"({"error": "not_found", "path": "/uix"})"},
      {get("/invoke/hello"), 404, json, R"({"error": "not_found", "path": "/invoke/hello"})"},
      {post("/invoke/hello", "{}"), 200, json, R"({"action": "hello", "message": "hello, world"})"},
      {post("/invoke/hello", ""), 200, json, R"({"action": "hello", "message": "hello, world"})"},
      {post("/invoke/hello", R"({"name": "korvel"})"), 200, json,
       R"({"action": "hello", "message": "hello, korvel"})"},
      {post("/invoke/hello", "not json"), 200, json, R"({"action": "hello", "message": "hello, world"})"},
      {post("/invoke/hello", "[1, 2]"), 200, json, R"({"action": "hello", "message": "hello, world"})"},
      {post("/invoke/hello", R"({"name": null})"), 200, json, R"({"action": "hello", "message": "hello, None"})"},
      {post("/invoke/hello", R"({"name": 42})"), 200, json, R"({"action": "hello", "message": "hello, 42"})"},
      {post("/invoke/hello", "\xff\xfe"), 200, json, R"({"action": "hello", "message": "hello, world"})"},
      {post("/invoke/hello", std::string(100000, '[')), 200, json,
       R"({"action": "hello", "message": "hello, world"})"},
      {"POST /invoke/hello HTTP/1.1\r\nHost: unix\r\nConnection: close\r\n\r\n", 200, json,
       R"({"action": "hello", "message": "hello, world"})"},
      {post("/invoke/bye", "{}"), 404, json, R"({"error": "unknown_action", "action": "bye"})"},
      {post("/invoke/hello?x=1", "{}"), 404, json, R"({"error": "unknown_action", "action": "hello?x=1"})"},
      {post("/invoke/", "{}"), 404, json, R"({"error": "unknown_action", "action": ""})"},
      {post("/readyz", "{}"), 404, json, R"({"error": "not_found", "path": "/readyz"})"},
  };
  for (const Case& c : cases) {
    std::vector<Response> rs = parse(roundTrip(sock_, c.request));
    const std::string label = c.request.substr(0, c.request.find("\r\n"));
    // Fatal because rs[0] is read next; it also catches a second response on the connection.
    ASSERT_EQ(rs.size(), 1u) << label;
    EXPECT_EQ(rs[0].status, c.status) << label;
    EXPECT_EQ(rs[0].headers["content-type"], c.type) << label;
    // Compared with the body as parsed, so a header that promises more bytes than were sent fails
    // here.
    EXPECT_EQ(rs[0].headers["content-length"], std::to_string(rs[0].body.size())) << label;
    EXPECT_EQ(rs[0].body, c.body) << label;
  }

  // Other methods get the library's own 501.
  for (const std::string m : {"PUT", "DELETE", "PATCH"}) {
    const auto rs = parse(roundTrip(sock_, m + " /readyz HTTP/1.1\r\nHost: unix\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(rs.size(), 1u) << m;
    EXPECT_EQ(rs[0].status, 501) << m;
  }

  // A bad Content-Length drops the connection without an answer.
  EXPECT_EQ(roundTrip(sock_, "POST /invoke/hello HTTP/1.1\r\nHost: unix\r\nContent-Length: abc\r\n\r\n"), "");

  // Requests log to stderr with the "app: " prefix.
  EXPECT_NE(ReadFile(log_).find("app: \"GET /readyz HTTP/1.1\" 200"), std::string::npos) << ReadFile(log_);
}

TEST_F(ScaffoldedApp, KeepAliveConnectionStaysInStep) {
  ASSERT_EQ(::mkdir(tmp_.Join("run").c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(startServer());
  // The first two requests keep the connection open; the bodies of both POSTs
  // must be consumed for the next request to be read correctly.
  const std::string three =
      "POST /elsewhere HTTP/1.1\r\nHost: unix\r\nContent-Length: 13\r\n\r\n{\"name\":\"x\"}\n"
      "POST /invoke/hello HTTP/1.1\r\nHost: unix\r\nContent-Length: 14\r\n\r\n{\"name\": \"kv\"}" +
      get("/readyz");
  // All three requests go out in one send, and only the last asks for the connection to be closed.
  // Were the first body's 13 bytes left unread, {"name":"x"} would be taken for the next request
  // line and the count of responses or their contents would be off.
  const std::vector<Response> rs = parse(roundTrip(sock_, three));
  ASSERT_EQ(rs.size(), 3u);
  // The unknown path is used on purpose: its body has to be consumed even though the answer is an
  // error.
  EXPECT_EQ(rs[0].status, 404);
  EXPECT_EQ(rs[1].body, R"({"action": "hello", "message": "hello, kv"})");
  EXPECT_EQ(rs[2].body, R"({"status": "ready"})");
}

}  // namespace
}  // namespace korvel::cli
