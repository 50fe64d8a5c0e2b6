/*
 * Loads libcurl at run time into a table of function pointers. Open binds the symbols into a local
 * table and hands it over only when every one is found. Load does this once per process, then runs
 * curl_global_init, and gives callers either the shared table or a null pointer with the error.
 */
#include "base/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace korvel::base::curl {
namespace {

// dlerror() is per thread and cleared by reading it.
std::string loaderReason(const char* fallback) {
  const char* why = ::dlerror();
  // Copied into a string because a later loader call, such as dlclose in Open, may overwrite the
  // text.
  return why ? why : fallback;
}

// F is the signature the symbol is cast to. The lookup cannot check it, so `name` and `slot` must
// belong together.
template <typename F>
bool bind(void* lib, const char* name, F* slot, std::string* why) {
  ::dlerror();
  void* sym = ::dlsym(lib, name);
  if (!sym) {
    *why = loaderReason(name);
    return false;
  }
  *slot = reinterpret_cast<F>(sym);
  return true;
}

}  // namespace

Error Open(const char* file, Api* api) {
  ::dlerror();
  // RTLD_NOW makes an unresolved function fail here and not in a later call; RTLD_LOCAL keeps
  // curl's symbols from resolving references in libraries loaded later.
  void* lib = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return Wrapf(ErrUnavailable, "http: cannot load libcurl: {}", loaderReason(file));
  Api a;
  std::string why;
  // Stops at the first missing symbol, so `why` describes that one.
  const bool ok = bind(lib, "curl_global_init", &a.global_init, &why) &&
                  bind(lib, "curl_easy_init", &a.easy_init, &why) &&
                  bind(lib, "curl_easy_cleanup", &a.easy_cleanup, &why) &&
                  bind(lib, "curl_easy_reset", &a.easy_reset, &why) &&
                  bind(lib, "curl_easy_setopt", &a.easy_setopt, &why) &&
                  bind(lib, "curl_easy_getinfo", &a.easy_getinfo, &why) &&
                  bind(lib, "curl_easy_strerror", &a.easy_strerror, &why) &&
                  bind(lib, "curl_multi_init", &a.multi_init, &why) &&
                  bind(lib, "curl_multi_cleanup", &a.multi_cleanup, &why) &&
                  bind(lib, "curl_multi_add_handle", &a.multi_add_handle, &why) &&
                  bind(lib, "curl_multi_remove_handle", &a.multi_remove_handle, &why) &&
                  bind(lib, "curl_multi_perform", &a.multi_perform, &why) &&
                  bind(lib, "curl_multi_poll", &a.multi_poll, &why) &&
                  bind(lib, "curl_multi_wakeup", &a.multi_wakeup, &why) &&
                  bind(lib, "curl_multi_info_read", &a.multi_info_read, &why) &&
                  bind(lib, "curl_slist_append", &a.slist_append, &why) &&
                  bind(lib, "curl_slist_free_all", &a.slist_free_all, &why) &&
                  bind(lib, "curl_url", &a.url, &why) &&
                  bind(lib, "curl_url_set", &a.url_set, &why) &&
                  bind(lib, "curl_url_get", &a.url_get, &why) &&
                  bind(lib, "curl_url_cleanup", &a.url_cleanup, &why) &&
                  bind(lib, "curl_free", &a.free, &why);
  if (!ok) {
    ::dlclose(lib);
    return Wrapf(ErrUnavailable, "http: cannot load libcurl: {}", why);
  }
  *api = a;
  return Error();
}

Error Load(const Api** api) {
  static std::once_flag once;
  static Api table;
  static Error failure;
  // Concurrent first callers wait here until the table is ready. A failure is kept too, so loading
  // is not retried.
  std::call_once(once, [] {
    failure = Open(kLibrary, &table);
    if (!failure.ok()) return;
    if (CURLcode rc = table.global_init(CURL_GLOBAL_ALL); rc != CURLE_OK)
      failure = Wrapf(ErrUnavailable, "http: cannot load libcurl: curl_global_init: {}",
                      table.easy_strerror(rc));
  });
  *api = failure.ok() ? &table : nullptr;
  return failure;
}

}  // namespace korvel::base::curl
