// The fixed failures of the app socket client. Every error the component
// returns for one of these wraps it, so callers test with base::Is:
//
//   if (Is(err, ErrReadinessNoConnection)) printNothingListening(...);
#ifndef KORVEL_APPRUNDCONTAINER_ERRORS_H_
#define KORVEL_APPRUNDCONTAINER_ERRORS_H_

#include "base/error.h"

namespace korvel::apprundcontainer {

inline const base::Error ErrReadinessPathNotSocket =
    base::NewError("apprund: readiness: path is not a socket");
inline const base::Error ErrReadinessNoConnection = base::NewError(
    "apprund: readiness: no connection was ever established within the deadline");
inline const base::Error ErrReadinessNoAnswer =
    base::NewError("apprund: readiness: did not answer 200 from GET /readyz within the deadline");
inline const base::Error ErrReadinessCallerDeadline = base::NewError(
    "apprund: readiness: caller's remaining context deadline is shorter than the readiness "
    "deadline");
inline const base::Error ErrContainerResponseExceeded =
    base::NewError("apprund: container response exceeded the container-path response cap");

}  // namespace korvel::apprundcontainer

#endif  // KORVEL_APPRUNDCONTAINER_ERRORS_H_
