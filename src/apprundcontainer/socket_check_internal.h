// The mode text of the path check (socket_check.h), for socket_check.cc and
// its test.
#ifndef KORVEL_APPRUNDCONTAINER_SOCKET_CHECK_INTERNAL_H_
#define KORVEL_APPRUNDCONTAINER_SOCKET_CHECK_INTERNAL_H_

#include <sys/types.h>

#include <string>

namespace korvel::apprundcontainer {

// ls-like mode text: type and special letters (d a l T L D p S u g c t ?) or
// '-' when none is set, then the nine rwx letters: "Srwx------", "-rw-r--r--".
std::string fileModeText(mode_t mode);

}  // namespace korvel::apprundcontainer

#endif  // KORVEL_APPRUNDCONTAINER_SOCKET_CHECK_INTERNAL_H_
