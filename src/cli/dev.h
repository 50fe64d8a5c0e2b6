// Pieces of the `dev` verb (runDev itself is declared in verbs.h).
//
//   std::string t = newAuthToken();   // "korvel-local-" + 32 lower-case hex digits
#ifndef KORVEL_CLI_DEV_H_
#define KORVEL_CLI_DEV_H_

#include <string>

namespace korvel::cli {

// A fresh peer-auth token for one session: 16 bytes from the kernel's
// cryptographically secure source (getrandom, retried on EINTR), written as
// lower-case hex after "korvel-local-". Aborts if the source is unavailable.
std::string newAuthToken();

}  // namespace korvel::cli

#endif  // KORVEL_CLI_DEV_H_
