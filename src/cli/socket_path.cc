/*
 * Turns an app directory into a stable socket path in two steps: the directory is made absolute
 * and cleaned, then its text is hashed into a directory name. Because the text is hashed and not
 * the file's identity, two spellings of one directory give different sockets.
 */
#include "cli/socket_path.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/path.h"
#include "base/quote.h"
#include "base/syserror.h"

namespace korvel::cli {

using base::Error;

namespace {

std::string runtimeBase() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return x;
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

}  // namespace

Error absPath(std::string_view path, std::string* out) {
  if (!path.empty() && path.front() == '/') {
    *out = base::CleanPath(path);
    return Error();
  }
  std::string wd;
  struct stat dot, pwd;
  const char* env = std::getenv("PWD");
  // $PWD is only a claim, so it is believed only if it has the same device and inode as ".".
  if (env && env[0] == '/' && ::stat(".", &dot) == 0 && ::stat(env, &pwd) == 0 &&
      dot.st_dev == pwd.st_dev && dot.st_ino == pwd.st_ino) {
    wd = env;
  } else {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      // ERANGE means the buffer is too small and is retried at double size; other errors are
      // final.
      if (errno != ERANGE) return base::SysError("getwd", errno);
      buf.resize(buf.size() * 2);
    }
    wd = buf.data();
  }
  *out = base::CleanPath(wd + "/" + std::string(path));
  return Error();
}

Error resolveAppDir(std::string_view app_dir, std::string* abs_dir) {
  if (Error e = absPath(app_dir, abs_dir); !e.ok())
    return base::Wrap(e, "resolving --app-dir: " + e.message());
  struct stat st;
  // stat follows symbolic links, so a link to a directory is accepted.
  if (::stat(abs_dir->c_str(), &st) != 0) {
    Error e = base::PathError("stat", *abs_dir, errno);
    return base::Wrap(e, "--app-dir " + base::Quote(app_dir) + " is not a directory: " + e.message());
  }
  if (!S_ISDIR(st.st_mode))
    return base::NewError("--app-dir " + base::Quote(app_dir) + " is not a directory");
  return Error();
}

std::string defaultSocketPath(const std::string& abs_app_dir) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(abs_app_dir.data(), abs_app_dir.size(), digest, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, high half first: 0xbc becomes "bc".
  for (int i = 0; i < 8; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return base::CleanPath(runtimeBase() + "/korvel-" + hex + "/uds.sock");
}

}  // namespace korvel::cli
