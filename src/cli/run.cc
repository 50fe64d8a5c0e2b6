/*
 * Picks the handler for the first argument and returns its exit code. run() looks the word up in
 * kVerbs and passes the remaining arguments on; a word not found there goes to printUnknownVerb,
 * which first tries the table of retired verbs. Help and version text goes to `out` with code 0,
 * complaints about the verb to `err` with code 2.
 */
#include "cli/run.h"

#include <string_view>

#include "base/quote.h"
#include "cliretired/retired_verbs.h"
#include "cli/cli_version.h"
#include "cli/verbs.h"
#include "version/build_identity.h"
#include "version/build_record.h"

namespace korvel::cli {
namespace {

// Kept by hand beside kVerbs: a verb added there appears here only if its line is added too.
constexpr std::string_view kHelp =
    "korvel \u2014 the Korvel app development CLI\n"
    "\n"
    "Usage:\n"
    "  korvel init [name] [flags]   scaffold a minimal container app\n"
    "  korvel dev [flags]           host the governed-call proxy for one workspace\n"
    "  korvel invoke <action> [flags]  re-run one declared action against the local app\n"
    "  korvel check [flags]         ask the platform whether it would accept this app's manifest\n"
    "  korvel --version             print the CLI and bundled proxy versions\n"
    "  korvel help                  show this help\n"
    "\n"
    "Run `korvel <verb> --help` for a verb's flags.\n";

using Handler = int (*)(const Args& args, std::ostream& out, std::ostream& err);

void printHelp(std::ostream& out) { out << kHelp << std::flush; }

// "korvel <cliVersion>" and "proxy: <version or dev> (<short name> <toolchain>)".
void printVersion(std::ostream& out) {
  const version::BuildIdentity id = version::Info();
  std::string text = "korvel ";
  text += cliVersion;
  text += "\nproxy: ";
  // A build without a version prints as "proxy: dev (...)".
  text += id.Version.empty() ? "dev" : id.Version;
  text += " (";
  text += version::ToolchainName();
  text += ' ';
  text += id.Toolchain;
  text += ")\n";
  out << text << std::flush;
}

// Precondition: !row.New.empty().
void printRetiredVerb(std::ostream& err, const cliretired::RetiredVerb& row) {
  std::string text = "korvel: `";
  text += row.Old;
  text += "` moved \u2014 it is now `";
  text += row.New;
  text +=
      "`.\n"
      "        The `app` word is gone; every verb is top-level.\n"
      "\n"
      "Run `korvel help` for the full list.\n";
  err << text << std::flush;
}

// `args` is the whole list, verb included. Always returns 2.
int printUnknownVerb(const std::vector<std::string>& args, std::ostream& err) {
  cliretired::RetiredVerb row;
  // A row with an empty New has no replacement to name, so it is reported as an unknown verb like
  // any other word.
  if (cliretired::LookupVerb(args, &row) && !row.New.empty()) {
    printRetiredVerb(err, row);
    return 2;
  }
  // Reached only with at least one argument: run() answers an empty list.
  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  err << "korvel: unknown verb " + base::Quote(first) + "\nRun `korvel help` for usage.\n" << std::flush;
  return 2;
}

// Further arguments are ignored, so `korvel help dev` prints the same general help.
int helpVerb(const Args&, std::ostream& out, std::ostream&) {
  printHelp(out);
  return 0;
}

int versionVerb(const Args&, std::ostream& out, std::ostream&) {
  printVersion(out);
  return 0;
}

struct Verb {
  std::string_view name;
  Handler fn;
};

// Every accepted spelling of the first argument, compared byte for byte.
constexpr Verb kVerbs[] = {
    {"help", helpVerb},         {"-h", helpVerb},          {"--help", helpVerb},
    {"--version", versionVerb}, {"-version", versionVerb}, {"-v", versionVerb},
    {"dev", runDev},            {"init", runInit},         {"invoke", runInvoke},
    {"check", runCheck},
};

}  // namespace

// An empty command line counts as a request for help and succeeds.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return helpVerb(args, out, err);
  for (const Verb& v : kVerbs) {
    // The handler does not see its own name: `korvel invoke hello` calls runInvoke with just
    // "hello".
    if (args[0] == v.name) return v.fn(Args(args.begin() + 1, args.end()), out, err);
  }
  // Gets the full list, verb included, because the retired-verb lookup works on all the words.
  return printUnknownVerb(args, err);
}

}  // namespace korvel::cli
