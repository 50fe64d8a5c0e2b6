// The `dev` verb: checks its flags, environment and manifest, prints the
// session banner and hosts the governed-call proxy until SIGINT or SIGTERM.
#include "cli/dev_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "apprund/serve_local.h"
#include "base/context.h"
#include "base/log.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/syserror.h"
#include "cli/cli_version.h"
#include "cli/flagset.h"
#include "cli/manifest.h"
#include "cli/platform_url.h"
#include "cli/render_observer.h"
#include "cli/socket_path.h"
#include "cli/verb_inputs.h"
#include "cli/verbs.h"

namespace korvel::cli {
namespace {

// SIGINT and SIGTERM while the proxy runs. Both are blocked in the calling
// thread before the session starts any thread, so every thread of the
// session inherits the block, and one watcher thread takes them with
// sigwait: the first cancels the session's context, later ones are absorbed
// while the proxy drains. Nothing runs in a signal handler.
//
// Precondition: no other thread of the process has the two signals
// unblocked (the korvel executable starts none before the verb runs).
class SessionSignals {
 public:
  // Blocks the signals and starts the watcher; `cancel` runs once, on the
  // first signal.
  explicit SessionSignals(base::CancelFunc cancel) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
    watcher_ = std::thread([this, cancel = std::move(cancel)] {
      bool cancelled = false;
      for (;;) {
        int sig = 0;
        if (::sigwait(&set_, &sig) != 0) continue;
        if (stopping_.load()) return;
        if (!cancelled) {
          cancelled = true;
          cancel();
        }
      }
    });
  }

  // Stops the watcher, then gives the two signals their default handling
  // back: one that arrives from here on ends the process as usual.
  ~SessionSignals() {
    stopping_.store(true);
    ::pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  SessionSignals(const SessionSignals&) = delete;
  SessionSignals& operator=(const SessionSignals&) = delete;

 private:
  sigset_t set_;
  sigset_t old_mask_;
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

// A server must not die of a burst of connections: take every descriptor
// the hard limit allows, as the runtimes of other languages do for servers.
void raiseOpenFilesLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

void printBanner(std::ostream& out, std::string_view workspace, std::string_view app_id,
                 std::string_view platform, std::string_view socket_path,
                 std::string_view auth_token) {
  out << "korvel " << cliVersion << " \u00b7 development session\n"
      << "  workspace   " << workspace << "            (as you named it)\n"
      << "  app         " << app_id << "\n"
      << "  platform    " << redactPlatformURL(platform) << "\n"
      << "\n"
      << "  This is not production. Four things differ:\n"
      << "    \u00b7 Your machine is not sandboxed \u2014 in production your code runs in a "
         "container\n"
      << "      with no network beyond this proxy.\n"
      << "    \u00b7 You hold a credential; your deployed app never does. In production the\n"
      << "      platform attaches a fresh one per invocation; here one session covers the run.\n"
      << "    \u00b7 Your app's inbound half is your own server on your own port. In production\n"
      << "      the platform dials a socket it placed.\n"
      << "    \u00b7 uv installed packages built for this machine, not for the Linux host that\n"
      << "      runs your app in production.\n"
      << "  What you are allowed to see does not differ. Permission is decided in the same\n"
      << "  place either way.\n"
      << "\n"
      << "  Your app reaches the platform through this proxy. In another terminal:\n"
      << "\n"
      << "    export ORLITH_AGENTD_UDS=" << socket_path << "\n"
      << "    export ORLITH_AGENTD_UDS_TOKEN=" << auth_token << "\n"
      << "    export ORLITH_AGENTD_UDS_SERVER_PID=" << ::getpid() << "\n"
      << "\n"
      << std::flush;
}

}  // namespace

base::Error newAuthToken(std::string* token, const RandomSource& source) {
  unsigned char raw[16];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = source ? source(raw + got, sizeof raw - got)
                       : ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::SysError("getrandom", errno);
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  *token = "korvel-local-";
  for (unsigned char b : raw) {
    *token += kHex[b >> 4];
    *token += kHex[b & 0xf];
  }
  return base::Error();
}

int runDev(const Args& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs = newFlagSet("dev", err);
  std::string workspace, app_dir, token, platform, socket;
  fs.StringVar(&workspace, "workspace", "",
               "the workspace to scope this session to (required; no default)");
  fs.StringVar(&app_dir, "app-dir", ".", "path to the app directory containing app.yaml");
  fs.StringVar(&token, "token", "", "development-session token; falls back to $KORVEL_TOKEN");
  fs.StringVar(&platform, "platform", "", "platform base URL; falls back to $KORVEL_BASE_URL");
  fs.StringVar(&socket, "socket", "",
               "AF_UNIX socket path for the proxy; defaults to a 0700 dir under "
               "$XDG_RUNTIME_DIR/$TMPDIR");
  if (!fs.Parse(args).ok()) return 2;

  auto fail = [&err](std::string_view message, int code = 2) {
    err << "korvel dev: " << message << "\n" << std::flush;
    return code;
  };
  if (!fs.Args().empty()) return fail("unexpected argument " + base::Quote(fs.Args().front()));
  if (workspace.empty())
    return fail("--workspace is required (no default; name one workspace per run)");

  std::string abs_dir;
  if (base::Error e = resolveAppDir(app_dir, &abs_dir); !e.ok()) return fail(e.message());

  const std::string manifest_path = abs_dir == "/" ? "/app.yaml" : abs_dir + "/app.yaml";
  std::string manifest_text;
  if (base::Error e = readWholeFile(manifest_path, &manifest_text); !e.ok())
    return fail(base::Quote(abs_dir) +
                " does not contain an app.yaml manifest (cannot name the app): " + e.message());
  Manifest manifest;
  if (base::Error e = parseManifest(manifest_text, &manifest); !e.ok())
    return fail("parsing " + base::Quote(manifest_path) + ": " + e.message());
  if (manifest.id.empty()) return fail(base::Quote(manifest_path) + " has no `id` field");

  token = flagOrEnv(token, "KORVEL_TOKEN");
  if (token.empty())
    return fail(
        "no development-session token. Mint one at Settings \u2192 Developer \u2192 App tokens "
        "and pass it via --token or $KORVEL_TOKEN.");
  platform = flagOrEnv(platform, "KORVEL_BASE_URL");
  if (platform.empty()) return fail("no platform base URL; pass --platform or set $KORVEL_BASE_URL");
  if (base::Error e = validatePlatformURL(platform); !e.ok()) return fail(e.message());

  const std::string socket_path = socket.empty() ? defaultSocketPath(abs_dir) : socket;
  if (base::Error e = base::MkdirAll(base::DirName(socket_path), 0700); !e.ok())
    return fail("creating socket directory: " + e.message(), 1);

  std::string auth_token;
  if (base::Error e = newAuthToken(&auth_token); !e.ok())
    return fail("minting the peer-auth token: " + e.message(), 1);
  printBanner(out, workspace, manifest.id, platform, socket_path, auth_token);

  raiseOpenFilesLimit();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto observer = std::make_shared<renderObserver>(out);
  base::Error served;
  {
    SessionSignals signals(cancel);
    apprund::ServeLocalOptions opts;
    opts.log = base::DiscardLogger();
    opts.socketPath = socket_path;
    opts.upstreamBaseURL = platform;
    opts.tapCredential = token;
    opts.authToken = auth_token;
    opts.observer = observer;
    served = apprund::ServeLocal(ctx, opts);
  }  // the default handling of SIGINT and SIGTERM is back from here on
  cancel();
  if (served.ok()) return 0;
  err << "korvel: " << served.message() << "\n" << std::flush;
  return 1;
}

}  // namespace korvel::cli
