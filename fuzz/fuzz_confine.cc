// Paths an app names in a request (OutPath, InPath), confined to a scope
// directory. A fixture is made once in a temporary directory T:
//
//   T/scope/            the prefix        T/scope/a/up -> ..  (the scope)
//   T/scope/file        T/scope/a/f       T/scope/in -> a
//   T/scope/out -> ../outside             T/scope/abs -> T/outside
//   T/scope/loop -> loop                  T/scope/gone -> ../outside/none
//   T/outside/secret    T/outside/d/      T/scopex/file (a name that extends
//   T/link -> scope                                      the prefix's name)
//
// The first input byte picks the operation (bits 0-1), how the prefix is
// written (bits 2-3: T/scope, T/scope/, T/scope/a/.., T/link) and whether the
// path is taken under T or under T/scope (bit 4); the path is T or T/scope,
// a '/', and the rest of the input.
//
// What must hold, checked by file identity rather than by path: a path that
// passes is lexically inside the prefix (by a cleaning written here); a file
// opened through the confinement is one of the files inside the scope, never
// the scope itself nor anything outside; a pinned directory is the scope or
// a directory inside it, and the full path names an entry of that directory.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brokeruds/confine.h"
#include "invariant.h"

using namespace korvel::brokeruds;
namespace fs = std::filesystem;

namespace {

using Identity = std::pair<dev_t, ino_t>;

struct Fixture {
  std::string root;              // the temporary directory T
  std::string scope;             // T/scope
  std::set<Identity> inside;     // every file and directory under the scope
  Identity scope_id;
};

Identity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

const Fixture& fixture() {
  static const Fixture* f = [] {
    char tmpl[] = "/tmp/korvel-fuzz-confine-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    auto* fx = new Fixture;
    fx->root = std::string(tmpl) + "/t";
    fx->scope = fx->root + "/scope";
    const fs::path t(fx->root);
    fs::create_directories(t / "scope" / "a");
    fs::create_directories(t / "outside" / "d");
    fs::create_directories(t / "scopex");
    for (const char* file : {"scope/file", "scope/a/f", "outside/secret", "scopex/file"}) {
      std::FILE* out = std::fopen((t / file).c_str(), "w");
      if (out == nullptr) std::abort();
      std::fclose(out);
    }
    fs::create_symlink("..", t / "scope" / "a" / "up");
    fs::create_symlink("a", t / "scope" / "in");
    fs::create_symlink("../outside", t / "scope" / "out");
    fs::create_symlink(t / "outside", t / "scope" / "abs");
    fs::create_symlink("loop", t / "scope" / "loop");
    fs::create_symlink("../outside/none", t / "scope" / "gone");
    fs::create_symlink("scope", t / "link");
    for (const auto& e : fs::recursive_directory_iterator(t / "scope")) {
      struct stat st;
      if (::lstat(e.path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
        fx->inside.insert(identityOf(st));
    }
    struct stat st;
    if (::stat(fx->scope.c_str(), &st) != 0) std::abort();
    fx->scope_id = identityOf(st);
    std::atexit([] { std::error_code ec; fs::remove_all(fs::path(fixture().root).parent_path(), ec); });
    return fx;
  }();
  return *f;
}

// Lexical cleaning of an absolute path, element by element.
std::string clean(std::string_view p) {
  std::vector<std::string_view> parts;
  while (!p.empty()) {
    size_t slash = p.find('/');
    std::string_view e = p.substr(0, slash);
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(e);
  }
  std::string out;
  for (std::string_view e : parts) out.append("/").append(e);
  return out.empty() ? "/" : out;
}

bool lexicallyInside(std::string_view path, const std::string& prefix) {
  const std::string p = clean(path), pre = clean(prefix);
  return p.size() > pre.size() + 1 && p.compare(0, pre.size(), pre) == 0 && p[pre.size()] == '/';
}

bool fileInside(const File& f, const Fixture& fx) {
  struct stat st;
  return f.is_open() && ::fstat(f.fd(), &st) == 0 && fx.inside.count(identityOf(st)) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Fixture& fx = fixture();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (rest.find('\0') != std::string::npos) return 0;  // no such path reaches a request
  const std::string path = ((data[0] & 0x10) ? fx.scope : fx.root) + "/" + rest;
  const std::string prefixes[] = {fx.scope, fx.scope + "/", fx.scope + "/a/..", fx.root + "/link"};
  const std::string& prefix = prefixes[(data[0] >> 2) & 3];

  Request req;
  req.OutPath = path;
  req.InPath = path;
  switch (data[0] & 3) {
    case 0: {
      const korvel::base::Error err = ValidateOutPathPrefix(req, prefix);
      FUZZ_CHECK(err.ok() || korvel::base::Is(err, ErrOutPathOutside));
      if (err.ok()) FUZZ_CHECK(lexicallyInside(path, prefix));
      FUZZ_CHECK(ValidateOutPathPrefix(req, "").ok());
      break;
    }
    case 1:
    case 2: {
      File f;
      const bool out_path = (data[0] & 3) == 1;
      const korvel::base::Error err =
          out_path ? OpenValidatedOutPath(req, prefix, &f) : OpenValidatedInPath(req, prefix, &f);
      if (err.ok()) {
        FUZZ_CHECK(lexicallyInside(path, prefix));
        FUZZ_CHECK(fileInside(f, fx));
      } else {
        FUZZ_CHECK(!f.is_open());
      }
      break;
    }
    case 3: {
      std::string dir, full;
      if (!ResolvedValidatedOutPath(req, prefix, &dir, &full).ok()) break;
      FUZZ_CHECK(lexicallyInside(path, prefix));
      struct stat st;
      FUZZ_CHECK(::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
      FUZZ_CHECK(identityOf(st) == fx.scope_id || fx.inside.count(identityOf(st)) == 1);
      FUZZ_CHECK(full.size() > dir.size() + 1 && full.starts_with(dir + "/"));
      const std::string name = full.substr(dir.size() + 1);
      FUZZ_CHECK(name.find('/') == std::string::npos && name != "." && name != "..");
      break;
    }
  }
  return 0;
}
