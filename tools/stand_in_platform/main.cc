// korvel-stand-in-platform: serves the platform's governed-call and
// manifest-verify endpoints on 127.0.0.1 with fixed answers, so that korvel's
// verbs can be tried and tested without a real platform. See --help.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "answers.h"
#include "base/flags.h"
#include "loopback_server.h"

namespace {

using korvel::standin::AnswerFor;
using korvel::standin::LoopbackServer;
using korvel::standin::PlatformAnswer;
using korvel::standin::PlatformRequest;

constexpr const char* kName = "korvel-stand-in-platform";

// Printed after the flag list for a help request. It repeats statuses and codes fixed in the
// answer and verdict code, so a change there needs one here.
constexpr const char* kDescription = R"(
Serves on 127.0.0.1 until SIGINT or SIGTERM; logs one line per request to
standard error. Every endpoint takes POST and "Authorization: Bearer <token>";
a missing or other credential gets 401 with code unauthorized.

  /v1/actions/hello     200, JSON with the request body echoed as "params"
  /v1/actions/revoked   403, code key_revoked
  /v1/actions/busy      429, Retry-After: 30, code quota_limit_reached,
                        bound 100, counted 100, quotaKey actions.per_minute
  /v1/actions/<other>   404, code action_not_found
  /v1/query             200 {"rows":[],"params":...}
  /v1/synthesize        200 {"text":...}
  /v1/folds/<fold>      200 {"fold":...,"written":true}
  /api/workspaces/<ws>/apps/<app>/manifest/verify
                        200 with a verdict decided by the manifest's content
                        (any workspace and app): refused with bind errors when
                        `id` is missing, when `agent.ref` is missing or still
                        REPLACE_WITH_AGENT_REF (as `korvel init` leaves it), or
                        when an action entry has no name; admitted otherwise.

Refusal bodies are the platform's error body: code, message, requestId and,
where they apply, bound, counted and quotaKey.
)";

// Shared by the help output and the real parse, so both describe the same flags and defaults.
void defineFlags(korvel::base::FlagSet& fs, int64_t* port, std::string* token,
                 std::string* url_file) {
  fs.IntVar(port, "port", 0, "TCP port on 127.0.0.1 to listen on; 0 picks a free one");
  fs.StringVar(token, "token", "", "the bearer credential every request must present (required)");
  fs.StringVar(url_file, "url-file", "",
               "write the base URL and a newline to this file once listening; removed on exit");
}

bool isHelp(const std::string& a) {
  return a == "-h" || a == "--h" || a == "-help" || a == "--help";
}

void logLine(const std::string& line) {
  // The line and its newline go out in one write call, because connection threads log at the same
  // time and separate writes could interleave.
  std::string out = line + "\n";
  (void)!::write(STDERR_FILENO, out.data(), out.size());
}

// Writes `text` to `path` through a temporary file and a rename, so that a
// script polling for the file never reads half of it.
bool writeAtomically(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target because rename cannot move a file across file
  // systems.
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << text;
    // Flushing brings out write errors still hidden in the buffer; the block then closes the file
    // before it is renamed.
    if (!f.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

// Exits with 2 for bad usage, 1 when listening or writing the URL file fails, and 0 after help or
// a stop by signal.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string token, url_file;
  int64_t port = 0;
  // Help is looked for before the real parse, so it works without the required token and prints to
  // standard output instead of standard error. The scan ends at "--", after which arguments are
  // not options.
  for (const auto& a : args) {
    if (a == "--") break;
    if (isHelp(a)) {
      korvel::base::FlagSet usage(kName, std::cout);
      defineFlags(usage, &port, &token, &url_file);
      usage.PrintUsage();
      std::cout << kDescription;
      return 0;
    }
  }
  korvel::base::FlagSet fs(kName, std::cerr);
  defineFlags(fs, &port, &token, &url_file);
  if (!fs.Parse(args).ok()) return 2;
  if (!fs.Args().empty()) {
    std::cerr << kName << ": unexpected argument " << fs.Args()[0] << "\n";
    return 2;
  }
  if (token.empty()) {
    std::cerr << kName << ": -token is required\n";
    return 2;
  }
  // Checked while the value is still 64 bits wide; the cast to uint16_t below would quietly turn
  // 70000 into 4464.
  if (port < 0 || port > 65535) {
    std::cerr << kName << ": -port " << port << " is out of range\n";
    return 2;
  }

  // Signals are taken by sigwait below; every thread started later inherits
  // the mask, so none of them is interrupted.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // From here on SIGINT and SIGTERM stay pending until sigwait takes them, so one that arrives
  // during start-up still leads to an orderly stop. This has to come before Start(), which creates
  // the first thread.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // Runs on connection threads, possibly several at once. Capturing token by reference works
  // because it is declared before the server, so it outlives it, and is not changed after parsing.
  LoopbackServer server([&token](const PlatformRequest& req) {
    PlatformAnswer a = AnswerFor(req, token);
    logLine(std::string("stand-in platform: ") + req.method + " " + req.target + " → " +
            std::to_string(a.status) + (a.code.empty() ? "" : " " + a.code));
    return a;
  });
  if (korvel::base::Error err = server.Start(static_cast<uint16_t>(port)); !err.ok()) {
    std::cerr << kName << ": listening on 127.0.0.1:" << port << ": " << err.message() << "\n";
    return 1;
  }
  // Uses the server's port, not the flag, which may be 0.
  std::string base_url = "http://127.0.0.1:" + std::to_string(server.port());
  // Written after Start() has succeeded, so a script that sees the file can connect at once.
  if (!url_file.empty() && !writeAtomically(url_file, base_url + "\n")) {
    std::cerr << kName << ": cannot write " << url_file << "\n";
    server.Stop();
    return 1;
  }
  logLine("stand-in platform: serving " + base_url);

  int sig = 0;
  // sigwait returns nonzero on an error, in which case sig holds no signal to act on and the wait
  // is repeated.
  while (sigwait(&stop_signals, &sig) != 0) {
  }
  // Joins the connection threads, so their request lines are logged before the closing line, and
  // the URL file goes away once nothing is being served.
  server.Stop();
  if (!url_file.empty()) std::remove(url_file.c_str());
  logLine(std::string("stand-in platform: stopped on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  return 0;
}
