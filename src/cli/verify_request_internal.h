// The URL of the manifest verify request (verify_request.h), for
// verify_request.cc and its test.
//
//   verifyURL("https://p.example.com/", ws, app)
//     == "https://p.example.com/api/workspaces/<ws>/apps/<app>/manifest/verify"
#ifndef KORVEL_CLI_VERIFY_REQUEST_INTERNAL_H_
#define KORVEL_CLI_VERIFY_REQUEST_INTERNAL_H_

#include <string>
#include <string_view>

#include "types/uuid_text.h"

namespace korvel::cli {

// The request URL for a base URL and the two identifiers.
std::string verifyURL(std::string_view base_url, const types::WorkspaceID& workspace,
                      const types::AppID& app);

}  // namespace korvel::cli

#endif  // KORVEL_CLI_VERIFY_REQUEST_INTERNAL_H_
