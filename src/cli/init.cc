/*
 * Turns a command line into a directory of scaffold files, with the arguments, the name and the
 * target checked before anything is created. The arguments become an InitOptions, the target is
 * made absolute and listed, and the rendered files are then written one by one. The helpers return
 * an Error and print nothing; runInitWith alone picks the exit code and writes to the two streams.
 * The file writer is passed in, and runInit supplies the real one.
 */
#include "cli/init.h"
#include "cli/init_internal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/quote.h"
#include "base/syserror.h"
#include "cli/init_templates.h"
#include "cli/socket_path.h"

namespace korvel::cli {
namespace {

using base::Error;

constexpr std::string_view kHelp =
    "Usage: korvel init <name> [--dir <path>] [--agent <ref>] [--force]\n"
    "\n"
    "Scaffolds a minimal container app (app.yaml, Dockerfile, server.py, ui, tests).\n";

// Compiled on first use rather than at start-up, so that verbs which never
// check a name do not pay for it.
const RE2& appNameRule() {
  // Never deleted, so the rule stays usable until the process ends; the static makes the first use
  // thread-safe.
  static const RE2* const rule = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return new RE2("^[A-Za-z][A-Za-z0-9_-]{0,62}$", o);
  }();
  return *rule;
}

void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // best effort: the write error is what we report
}

// Shows the path as the user gave it, with a slash at the end of the "Created" line and none in
// the cd command: "out" and "out/" both give "Created out/" and "cd out".
std::string guide(const std::string& display, std::string_view agent) {
  std::string created = display;
  if (created.empty() || (created.back() != '/' && created.back() != '\\')) created += '/';
  std::string cd = display;
  while (!cd.empty() && (cd.back() == '/' || cd.back() == '\\')) cd.pop_back();

  std::string g = "  Created " + created + "\n\n";
  g +=
      "    app.yaml            what your app is allowed to reach\n"
      "    Dockerfile          your image \u2014 you own it\n"
      "    .dockerignore\n"
      "    server.py           binds the socket, serves the four routes\n"
      "    ui/index.html       your screen\n"
      "    tests/test_actions.py\n"
      "\n"
      "  Next:\n";
  g += "    cd " + cd + " && python3 -m unittest discover tests\n";
  // Compares the value, so passing the placeholder itself to --agent also brings up the note.
  if (agent == kAgentPlaceholder) {
    g += "\n  Note: agent.ref is " + base::Quote(kAgentPlaceholder) +
         " \u2014 replace it with a real agent before publish.\n";
  }
  return g;
}

}  // namespace

Error parseInitArgs(const Args& args, InitOptions* opts) {
  *opts = InitOptions();
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      opts->help = true;
    } else if (a == "--dir" || a == "--agent") {
      // The next argument is consumed unseen, so "--dir --force" sets dir to "--force" and leaves
      // force off. A repeated flag keeps its last value.
      if (i + 1 >= args.size()) return base::Errorf("{} requires a value", a);
      (a == "--dir" ? opts->dir : opts->agent) = args[++i];
    } else if (a == "--force") {
      opts->force = true;
    } else if (!a.empty() && a[0] == '-') {
      // A lone "-" lands here too, while an empty argument counts as positional and is refused
      // later by validateInitName.
      return base::Errorf("unrecognized flag {}", base::Quoted(a));
    } else {
      positional.push_back(a);
    }
  }
  // Tested after the loop, so "--help a b" shows help, but "--help --bogus" is still an error.
  if (opts->help) return Error();
  if (positional.empty()) return base::NewError("a <name> argument is required");
  if (positional.size() > 1) return base::Errorf("unexpected extra argument {}", base::Quoted(positional[1]));
  opts->name = positional[0];
  return Error();
}

Error validateInitName(std::string_view name) {
  if (name.empty()) return base::Errorf("{} is not a valid app name (empty)", base::Quoted(name));
  // The rule below would refuse these as well; testing them first gives a message that names the
  // actual problem.
  if (name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos)
    return base::Errorf("{} is not a valid app name (no path separators or \".\"/\"..\")", base::Quoted(name));
  // One letter plus up to 62 more characters gives the limit of 63.
  if (!RE2::FullMatch(name, appNameRule()))
    return base::Errorf("{} is not a valid app name (use letters, digits, underscore, hyphen; start with a letter)",
                        base::Quoted(name));
  return Error();
}

Error isNonEmptyDir(const std::string& path, bool* non_empty) {
  *non_empty = false;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    // A missing target is fine, since runInitWith creates it later.
    if (errno == ENOENT) return Error();
    return base::PathError("open", path, errno);
  }
  Error err;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // only a cleared errno tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) err = base::PathError("readdirent", path, errno);
      break;
    }
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      *non_empty = true;
      // One real entry settles the answer, so a large directory is not read through.
      break;
    }
  }
  ::closedir(d);
  return err;
}

Error writeScaffoldFile(const std::string& path, std::string_view content) {
  // With --force, an existing file of the same name loses its old content. The mode applies only
  // to a newly created file and is narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::PathError("open", path, errno);
  std::size_t done = 0;
  // write may take only part of the data, so the loop continues from what has been accepted; an
  // interrupted call is simply repeated.
  while (done < content.size()) {
    const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // Saved first because close may overwrite errno.
      const int code = errno;
      ::close(fd);
      return base::PathError("write", path, code);
    }
    done += static_cast<std::size_t>(w);
  }
  // Some file systems report a failed write only at close, so success is not claimed before it.
  if (::close(fd) != 0) return base::PathError("close", path, errno);
  return Error();
}

int runInitWith(const Args& args, std::ostream& out, std::ostream& err, const WriteFileFunc& write_file) {
  const auto fail = [&err](int code, const std::string& line) {
    // Returns the code it was given, so that a caller can report and leave in one statement.
    err << "korvel init: " + line + "\n" << std::flush;
    return code;
  };

  InitOptions opts;
  if (Error e = parseInitArgs(args, &opts); !e.ok()) return fail(2, e.message());
  if (opts.help) {
    out << kHelp << std::flush;
    return 0;
  }
  if (Error e = validateInitName(opts.name); !e.ok()) return fail(2, e.message());

  // The name has passed the rule, so joining it to "." is the name itself.
  const std::string display = !opts.dir.empty() ? opts.dir : opts.name;
  std::string abs;
  if (Error e = absPath(display, &abs); !e.ok())
    return fail(2, "resolving target directory: " + e.message());

  bool non_empty = false;
  if (Error e = isNonEmptyDir(abs, &non_empty); !e.ok()) return fail(1, e.message());
  // An existing but empty directory is accepted without --force.
  if (non_empty && !opts.force)
    return fail(2, display + " already exists and is not empty (pass --force to scaffold into it anyway)");

  // An explicitly empty --agent also falls back to the placeholder, just as an empty --dir falls
  // back to the name.
  const std::string agent = opts.agent.empty() ? std::string(kAgentPlaceholder) : opts.agent;
  const std::vector<scaffoldFile> files = initScaffoldFiles(opts.name, agent);

  // Set only when this run makes the target. It guards the recursive delete below, so a directory
  // that was already there is never removed, even if it was empty.
  bool created = false;
  struct stat st;
  if (::stat(abs.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(1, base::PathError("stat", abs, errno).message());
    if (Error e = base::MkdirAll(abs, 0755); !e.ok()) return fail(1, "creating " + display + ": " + e.message());
    created = true;
  }

  for (const scaffoldFile& f : files) {
    const std::string full = abs + "/" + f.rel;  // rel uses '/', as does this platform
    std::string line;
    // Creates ui and tests as their files come up; for top-level files the directory is the target
    // itself.
    if (Error e = base::MkdirAll(base::DirName(full), 0755); !e.ok()) {
      line = "creating directories under " + display + ": " + e.message();
    } else if (Error w = write_file(full, f.content); !w.ok()) {
      line = "writing " + f.rel + ": " + w.message();
    }
    if (!line.empty()) {
      // In a directory that already existed, files written before the failure stay. Parent
      // directories created on the way to a new target stay as well.
      if (created) removeAll(abs);
      return fail(1, line);
    }
  }

  out << guide(display, agent) << std::flush;
  return 0;
}

int runInit(const Args& args, std::ostream& out, std::ostream& err) {
  return runInitWith(args, out, err, writeScaffoldFile);
}

}  // namespace korvel::cli
