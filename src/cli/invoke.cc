/*
 * Works in two halves: it first checks whatever can be checked locally, then talks to the running
 * app. The local half goes through arguments, JSON, directory and manifest, and returns 2 at the
 * first problem, so a mistyped action never reaches the app. From the socket on, a failure returns
 * 1. Apart from help, the output stream is written only once an answer is in, so a failed run
 * leaves it empty.
 */
#include "cli/invoke.h"
#include "cli/invoke_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "apprundcontainer/errors.h"
#include "apprundcontainer/invoke.h"
#include "apprundcontainer/readiness.h"
#include "base/context.h"
#include "base/json.h"
#include "base/path.h"
#include "base/quote.h"
#include "cli/manifest.h"
#include "cli/socket_path.h"
#include "cli/verb_inputs.h"

namespace korvel::cli {

using base::Error;
using base::Quote;

namespace {

constexpr std::string_view kUsage =
    "Usage: korvel invoke <action> [--app-dir <path>] [--input <json>]";

constexpr std::string_view kNotProductionNote =
    "  Not production: this dialled your app directly. The platform's own admission \u2014\n"
    "  approval holds, gating-argument re-resolution, action withholding \u2014 did not run,\n"
    "  and this invocation left no audit row. What your action may READ is unchanged.\n";

// substr stops at the end of `s`, so a word shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Flag errors end the scan at once; the count of positionals is judged only afterwards, with help
// in between. So `a b -h` is a request for help, while `-h --bogus` is an error.
Error parseInvokeArgs(const Args& args, InvokeArgs* out) {
  *out = InvokeArgs{};
  std::vector<std::string> positionals;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out->help = true;
    } else if (a == "--app-dir" || a == "--input") {
      // The next word is taken unseen, even if it starts with a dash, so only the end of the list
      // counts as a missing value.
      if (i + 1 >= args.size()) return base::Errorf("{} requires a value", a);
      (a == "--app-dir" ? out->app_dir : out->input) = args[++i];
    } else if (startsWith(a, "--app-dir=")) {
      // "--app-dir=" is 10 characters long and "--input=" is 8. Nothing after the sign gives an
      // empty value, which replaces the default.
      out->app_dir = a.substr(10);
    } else if (startsWith(a, "--input=")) {
      out->input = a.substr(8);
    } else if (startsWith(a, "-")) {
      // Catches a lone "-" and "--" as well, so an action whose name starts with a dash cannot be
      // given.
      return base::Errorf("unrecognized flag {}", Quote(a));
    } else {
      positionals.push_back(a);
    }
  }
  // Returns before the action is stored, so it stays empty even if one was typed.
  if (out->help) return Error();
  if (positionals.empty()) return base::NewError("a <action> argument is required");
  if (positionals.size() > 1)
    return base::Errorf("unexpected extra argument {}", Quote(positionals[1]));
  out->action = positionals[0];
  return Error();
}

std::string resolveAppListenSocket(const std::string& abs_app_dir) {
  // A variable that is set but empty is treated like an unset one.
  if (const char* env = std::getenv("ORLITH_APP_LISTEN_UDS"); env && *env) return env;
  return base::DirName(defaultSocketPath(abs_app_dir)) + "/app.sock";
}

// The path appears again in the export line so that an app started with these commands listens
// exactly where this call looked.
void printNothingListening(std::ostream& err, const std::string& socket_path) {
  err << "korvel invoke: nothing is listening at " << socket_path << "\n"
      << "\n"
      << "  `invoke` calls the app you are running, the same way the platform does.\n"
      << "  Start your app first, in another terminal:\n"
      << "\n"
      << "      export ORLITH_APP_LISTEN_UDS=" << socket_path << "\n"
      << "      python3 server.py\n";
}

int runInvokeWithLimits(const Args& args, std::ostream& out, std::ostream& err,
                        const InvokeLimits& limits) {
  InvokeArgs a;
  if (Error e = parseInvokeArgs(args, &a); !e.ok()) {
    err << "korvel invoke: " << e.message() << "\n";
    return 2;
  }
  if (a.help) {
    out << kUsage << "\n\nRuns one declared action against the app listening on the local "
                     "inbound socket.\n";
    return 0;
  }
  // The parser counts words and does not look inside them, so `korvel invoke ""` gets as far as
  // here.
  if (a.action.empty()) {
    err << "korvel invoke: a <action> argument is required\n" << kUsage << "\n";
    return 2;
  }
  // An empty --input= fails here too, since an empty text is not a JSON value.
  if (!base::json::Valid(a.input)) {
    err << "korvel invoke: --input is not valid JSON\n";
    return 2;
  }
  std::string dir;
  if (Error e = resolveAppDir(a.app_dir, &dir); !e.ok()) {
    err << "korvel invoke: " << e.message() << "\n";
    return 2;
  }
  const std::string manifest_path = base::CleanPath(dir + "/app.yaml");
  std::string text;
  if (Error e = readWholeFile(manifest_path, &text); !e.ok()) {
    err << "korvel invoke: " << Quote(dir) << " does not contain an app.yaml manifest: "
        << e.message() << "\n";
    return 2;
  }
  Manifest m;
  if (Error e = parseManifest(text, &m); !e.ok()) {
    err << "korvel invoke: parsing " << Quote(manifest_path) << ": " << e.message() << "\n";
    return 2;
  }
  if (m.id.empty()) {
    err << "korvel invoke: " << Quote(manifest_path) << " has no `id` field\n";
    return 2;
  }
  if (!m.DeclaresAction(a.action)) {
    err << "korvel invoke: action " << Quote(a.action) << " is not declared in " << manifest_path
        << "\n";
    return 2;
  }

  const std::string socket = resolveAppListenSocket(dir);
  Error ready = apprundcontainer::WaitReady(base::Context::Background(), socket,
                                            static_cast<int64_t>(::getuid()),
                                            limits.readiness_budget);
  // Kept apart from other readiness failures because advice to start the app helps only when
  // nothing answered. An app that was reached but never became ready gets the error's own text
  // below.
  if (Is(ready, apprundcontainer::ErrReadinessNoConnection)) {
    printNothingListening(err, socket);
    return 1;
  }
  if (!ready.ok()) {
    err << "korvel invoke: " << ready.message() << "\n";
    return 1;
  }

  // The invocation's deadline starts only now that the app is ready.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), limits.invoke_deadline);
  int status = 0;
  std::string body;
  // An error here means that no usable answer came back. A 404 is not an error: it arrives in
  // `status` and gets the full report.
  Error inv = apprundcontainer::Invoke(ctx, socket, a.action, a.input, limits.response_cap,
                                       &status, &body);
  // Stands ahead of the error check so that both ways out pass through it.
  cancel();
  if (!inv.ok()) {
    err << "korvel invoke: " << inv.message() << "\n";
    return 1;
  }

  // The readyz and declared lines are fixed text, because the returns above leave no other outcome
  // by this point.
  out << "  app        " << m.id << "\n"
      << "  socket     " << socket << "\n"
      << "  readyz     ok\n"
      << "  declared   " << a.action << " is declared in app.yaml \u2014 dispatching\n"
      << "  invoke     " << status << "\n"
      << "\n";
  if (!body.empty()) {  // (a body of newlines alone still prints its block)
    while (!body.empty() && body.back() == '\n') body.pop_back();
    // Only the first line of the body is indented. With the trailing newlines cut, one empty line
    // follows however many the app sent.
    out << "  " << body << "\n\n";
  }
  out << kNotProductionNote;
  return status >= 200 && status <= 299 ? 0 : 1;
}

int runInvoke(const Args& args, std::ostream& out, std::ostream& err) {
  return runInvokeWithLimits(args, out, err, InvokeLimits{});
}

}  // namespace korvel::cli
