#include "rawstoreredact/url_credentials.h"

#include <re2/re2.h>

#include "base/url.h"

namespace korvel::rawstoreredact {
namespace {

// Names of parameters that carry a credential. Compiled in UTF-8 mode so that
// case folding is Unicode's (a Kelvin sign matches "k"); a name that is not
// valid UTF-8 simply does not match.
const RE2& credentialKey() {
  static const RE2* re = [] {
    RE2::Options opts;
    opts.set_log_errors(false);
    return new RE2(
        "(?i)^(?:token|access_token|refresh_token|id_token|api_key|apikey|client_secret|secret|"
        "password|passwd|signature|sig|sas|auth|authorization|session|session_token|code|key|"
        "hmac|x-amz-signature|x-amz-credential|x-amz-security-token|x-google-signature|"
        "x-goog-signature)$",
        opts);
  }();
  return *re;
}

}  // namespace

bool urlParamsContainCredential(std::string_view params) {
  base::url::Values values;
  (void)base::url::ParseQuery(params, &values);  // bad pairs are skipped; the rest count
  for (const auto& [name, value] : values) {
    if (RE2::PartialMatch(name, credentialKey())) return true;
  }
  return false;
}

bool URLHasCredential(std::string_view raw_url) {
  base::url::URL u;
  if (!base::url::Parse(raw_url, &u).ok()) return false;
  if (u.has_userinfo && !u.username.empty()) return true;
  if (!u.raw_query.empty() && urlParamsContainCredential(u.raw_query)) return true;
  if (!u.fragment.empty() && urlParamsContainCredential(u.fragment)) return true;
  return false;
}

}  // namespace korvel::rawstoreredact
