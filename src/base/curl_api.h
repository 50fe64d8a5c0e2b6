// libcurl, loaded on first use. The tool links no libcurl: loading it and
// the thirty-odd libraries it needs (TLS, Kerberos, LDAP, SSH, ...) costs
// tens of milliseconds, and only the verbs that make HTTP calls should pay
// that. <curl/curl.h> is still used for types and constants; every call goes
// through the table below.
//
//   const curl::Api* api = nullptr;
//   if (Error err = curl::Load(&api); !err.ok()) { ... }  // cannot load libcurl
//   CURL* e = api->easy_init();
//   api->SetLong(e, CURLOPT_NOSIGNAL, 1L);
//
// curl_easy_setopt and curl_easy_getinfo are variadic: curl reads the third
// argument back as the option's own type, so each kind of option has its own
// typed wrapper and an argument of the wrong kind does not compile.
#ifndef KORVEL_BASE_CURL_API_H_
#define KORVEL_BASE_CURL_API_H_

#include <curl/curl.h>

#include <type_traits>

#include "base/error.h"

namespace korvel::base::curl {

inline const Error ErrUnavailable = NewError("http: cannot load libcurl");

// The library's file name; the major version is the ABI.
inline constexpr const char* kLibrary = "libcurl.so.4";

// The curl functions the HTTP client uses, with their exact C signatures.
struct Api {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;

  // Options taking a long (flags, counts, milliseconds).
  CURLcode SetLong(CURL* e, CURLoption opt, long v) const { return easy_setopt(e, opt, v); }
  // Options taking a curl_off_t (the *_LARGE sizes).
  CURLcode SetOffset(CURL* e, CURLoption opt, curl_off_t v) const {
    return easy_setopt(e, opt, v);
  }
  // Options taking an object pointer: strings, header lists, callback data.
  template <typename T>
    requires(!std::is_function_v<T>)
  CURLcode SetPointer(CURL* e, CURLoption opt, T* p) const {
    return easy_setopt(e, opt, p);
  }
  // Options taking a callback.
  template <typename R, typename... Args>
  CURLcode SetFunction(CURL* e, CURLoption opt, R (*fn)(Args...)) const {
    return easy_setopt(e, opt, fn);
  }

  CURLcode GetLong(CURL* e, CURLINFO info, long* v) const { return easy_getinfo(e, info, v); }
  // The string stays owned by the handle.
  CURLcode GetString(CURL* e, CURLINFO info, char** v) const {
    return easy_getinfo(e, info, v);
  }
};

// The process's table, loaded from kLibrary (and curl_global_init run) on
// the first call; later calls return the same table, or the same error.
// Safe to call from any thread.
Error Load(const Api** api);

// Fills `api` from the library `file` (dlopen + dlsym), without
// initialising it. The library stays loaded on success. On failure wraps
// ErrUnavailable: "http: cannot load libcurl: <the loader's reason>".
Error Open(const char* file, Api* api);

}  // namespace korvel::base::curl

#endif  // KORVEL_BASE_CURL_API_H_
