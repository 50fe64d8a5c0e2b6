// The shape rules of a Request, checked before any governed call.
//
//   if (Error err = Validate(req); !err.ok())
//     return Response{.Error = "apprund: invalid request: " + err.message()};
//   if (base::Is(err, ErrActionCharset)) ...
//
// Validate returns the sentinel of the first broken rule, alone:
//   1. Verb empty                                  -> ErrVerbRequired
//   2. kind "mcp": OutPath or InPath set           -> ErrMCPPaths
//   3. kind "action":
//        Action empty                              -> ErrActionRequired
//        Action not ^[A-Za-z0-9_.:-]+$             -> ErrActionCharset
//        InPath set                                -> ErrActionPaths
//        OutPath set and Verb other than "action"  -> ErrActionPaths
//   4. any other kind ("file", empty, unknown):
//        both paths set                            -> ErrPathsExclusive
//        neither set                               -> ErrOutPathRequired
#ifndef KORVEL_BROKERUDS_VALIDATE_H_
#define KORVEL_BROKERUDS_VALIDATE_H_

#include <string_view>

#include "base/error.h"
#include "brokeruds/request.h"

namespace korvel::brokeruds {

inline const base::Error ErrVerbRequired = base::NewError("brokeruds: request Verb is required");
inline const base::Error ErrOutPathRequired =
    base::NewError("brokeruds: request OutPath is required");
inline const base::Error ErrPathsExclusive =
    base::NewError("brokeruds: InPath and OutPath are mutually exclusive");
inline const base::Error ErrMCPPaths =
    base::NewError("brokeruds: OutPath must be empty for MCP-kind requests");
inline const base::Error ErrActionRequired =
    base::NewError("brokeruds: request Action is required for action-kind requests");
inline const base::Error ErrActionCharset =
    base::NewError("brokeruds: request Action contains characters outside the allowed charset");
inline const base::Error ErrActionPaths =
    base::NewError("brokeruds: OutPath/InPath must be empty for action-kind requests");

base::Error Validate(const Request& r);

// True when `name` is one or more ASCII letters, digits, '_', '.', ':' or
// '-', and nothing else (no line break either).
bool validActionName(std::string_view name);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_VALIDATE_H_
