// The `check` verb: asks the platform whether it would accept the app's
// manifest and prints the verdict.
#include "cli/check.h"
#include "cli/check_internal.h"
#include "cli/socket_path.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>

#include "base/quote.h"
#include "cli/cli_version.h"
#include "cli/flagset.h"
#include "cli/platform_url.h"
#include "cli/tokens.h"
#include "cli/verb_inputs.h"
#include "cli/verbs.h"
#include "cli/verdict.h"
#include "cli/verify_request.h"
#include "types/uuid_text.h"

namespace korvel::cli {

// Copies the digits from the left and puts a comma wherever the number of digits still to come is
// a multiple of three.
std::string formatWithCommas(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // For 12345 the comma falls at i = 2, where 5 - 2 = 3 digits remain, giving "12,345". The i >
    // 0 test keeps 999 from becoming ",999".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The byte count comes from the caller and is that of the file as read, not of a parsed or
// rewritten form.
void printCheckHeader(std::ostream& out, std::string_view app_name,
                      std::string_view workspace_uuid, uint64_t manifest_bytes) {
  out << "korvel " << cliVersion << " \u00b7 manifest check\n"
      << "  app         " << app_name << "\n"
      << "  workspace   " << workspace_uuid << "\n"
      << "  manifest    app.yaml (" << formatWithCommas(manifest_bytes) << " bytes, sent verbatim)\n"
      << "\n";
}

// Serves the header only. Whatever it returns, runCheck sends the manifest, so a file that does
// not parse still gets the platform's answer.
std::string manifestDisplayName(std::string_view manifest) {
  static const std::string kUnknown = "(unknown)";
  try {
    const YAML::Node root = YAML::Load(std::string(manifest));
    if (!root.IsMap()) return kUnknown;
    // Indexing a const node does not insert a missing key; it yields an undefined node, which the
    // !id test below catches.
    const YAML::Node id = root["id"];
    // A null id, written as ~, is not a scalar and ends here, while 42 is a scalar and is shown as
    // its text.
    if (!id || !id.IsScalar()) return kUnknown;
    std::string name = id.as<std::string>();
    return name.empty() ? kUnknown : name;
  } catch (const YAML::Exception&) {
    return kUnknown;
  }
}

// Works in three stages: check every input, print the header, then ask the platform and render the
// answer. Input problems return 2 with nothing on `out`; from the header on, the renderers write
// to `out` and choose the exit code.
int runCheck(const Args& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs = newFlagSet("check", err);
  std::string workspace, app, app_dir, token, platform;
  fs.StringVar(&workspace, "workspace", "", "workspace UUID (required; no default; not read from app.yaml)");
  fs.StringVar(&app, "app", "", "app UUID (required; no default; not read from app.yaml)");
  fs.StringVar(&app_dir, "app-dir", ".", "path to the app directory containing app.yaml");
  fs.StringVar(&token, "token", "",
               "workspace API key (" + std::string(kWorkspaceKeyPrefix) +
                   "*) with apps:author; falls back to $KORVEL_TOKEN");
  fs.StringVar(&platform, "platform", "", "platform base URL; falls back to $KORVEL_BASE_URL");
  // A request for help also stops here, so -h exits with 2 like a bad flag.
  if (!fs.Parse(args).ok()) return 2;

  // Returns the exit code so that each check can report and leave in one statement.
  auto fail = [&err](std::string_view message) {
    err << "korvel check: " << message << "\n" << std::flush;
    return 2;
  };
  if (!fs.Args().empty())
    return fail("unexpected argument " + base::Quote(fs.Args().front()));
  if (workspace.empty())
    return fail("--workspace is required (no default; name one workspace per run)");
  if (app.empty())
    return fail("--app is required (no default; neither --app nor --workspace is read from app.yaml)");
  types::WorkspaceID workspace_id;
  // The parsed ID is kept for the header and the request, so another accepted spelling of the UUID
  // is not echoed as typed.
  if (!types::ParseID(workspace, &workspace_id).ok())
    return fail("--workspace " + base::Quote(workspace) +
                " is not a UUID (neither --workspace nor --app is read from app.yaml)");
  types::AppID app_id;
  if (!types::ParseID(app, &app_id).ok())
    return fail("--app " + base::Quote(app) +
                " is not a UUID (neither --workspace nor --app is read from app.yaml)");

  std::string abs_dir;
  if (base::Error e = resolveAppDir(app_dir, &abs_dir); !e.ok()) return fail(e.message());

  // The root directory already ends in a slash; plain joining would give "//app.yaml".
  std::string manifest_path = abs_dir == "/" ? "/app.yaml" : abs_dir + "/app.yaml";
  std::string manifest;
  if (base::Error e = readWholeFile(manifest_path, &manifest); !e.ok())
    return fail("reading " + base::Quote(manifest_path) + ": " + e.message());
  std::string display_name = manifestDisplayName(manifest);

  // An empty flag value counts as not given, so --token= still falls back to the environment.
  token = flagOrEnv(token, "KORVEL_TOKEN");
  if (token.empty())
    return fail(
        "no platform credential. This verb needs a workspace API key (starts with " +
        std::string(kWorkspaceKeyPrefix) +
        ") carrying the apps:author permission \u2014 mint one at Settings \u2192 Credentials & "
        "grants \u2192 API keys and pass it via --token or $KORVEL_TOKEN.");
  platform = flagOrEnv(platform, "KORVEL_BASE_URL");
  if (platform.empty()) return fail("no platform base URL; pass --platform or set $KORVEL_BASE_URL");
  // Must stay ahead of the request, which carries the token to this URL.
  if (base::Error e = validatePlatformURL(platform); !e.ok()) return fail(e.message());

  printCheckHeader(out, display_name, workspace_id.String(), manifest.size());
  out << std::flush;  // the header stays on screen however long the platform takes

  VerifyAnswer answer;
  base::Error e = postManifestVerify(base::Context::Background(), platform, token, manifest,
                                     workspace_id, app_id, &answer);
  // An error means there is no answer to judge, so it is shown as could-not-ask with 0 in place of
  // a status. When the call succeeds, the status, even a 401, goes to renderVerifyOutcome together
  // with the body.
  int code = e.ok() ? renderVerifyOutcome(out, answer.status, answer.body)
                    : renderCouldNotAsk(out, sanitizeCouldNotAskReason(e.message()), 0);
  out << std::flush;
  return code;
}

}  // namespace korvel::cli
