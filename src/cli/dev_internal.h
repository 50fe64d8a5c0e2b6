// Pieces of the `dev` verb that only dev.cc and its test use (runDev itself
// is declared in verbs.h).
//
//   std::string t;
//   if (base::Error err = newAuthToken(&t); !err.ok()) ...
//   // t == "korvel-local-" + 32 lower-case hex digits
#ifndef KORVEL_CLI_DEV_INTERNAL_H_
#define KORVEL_CLI_DEV_INTERNAL_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.h"

namespace korvel::cli {

// Fills `buf` with up to `n` random bytes; returns how many, or -1 with errno
// set. getrandom(2) is the real one.
using RandomSource = std::function<ssize_t(void* buf, size_t n)>;

// A fresh peer-auth token for one session: 16 bytes from the kernel's
// cryptographically secure source (short reads continued, EINTR retried),
// written as lower-case hex after "korvel-local-". A source that fails is
// "getrandom: <reason>" (a kernel without getrandom, or a sandbox that
// refuses it): a session never runs without a secret token.
base::Error newAuthToken(std::string* token, const RandomSource& source = {});

}  // namespace korvel::cli

#endif  // KORVEL_CLI_DEV_INTERNAL_H_
