// The file legs of governed calls: a result file attached to an action call
// (the write leg) and a document streamed back to disk from a query (the
// read leg). buildUpstreamPath and handleRequest decide when they run.
//
//   // write leg: params + {"file_bytes": base64 of the file}
//   std::string merged;
//   if (auto refused = attachResultFile(p, req.OutPath, req.ParamsJSON, &merged)) return *refused;
//
//   // read leg
//   std::optional<documentBytesRead> read;
//   std::optional<brokeruds::Response> refused;
//   prepareDocumentBytesRead(p, params, &read, &refused);   // both empty: an ordinary query
//   std::string body;
//   stripTargetPath(params, &body);
//   int status; std::string frame;
//   Error err = co_await callUpstreamDocumentBytes(env, credential, "/v1/query", *read, body,
//                                                  &status, &frame);
//
// Both legs are confined to p.fileScopeRoot. Without a root the read leg
// refuses every read-back and the write leg opens the path as given. A
// read-back streams the platform's answer through a fixed buffer into a
// temporary file ".orlith-docread-*" (0600) beside the target, flushes,
// closes and renames it; on every failure before the rename (cancellation
// included) the temporary file is closed and removed, and an existing target
// is left untouched.
#ifndef KORVEL_APPRUND_DOCCHANNEL_H_
#define KORVEL_APPRUND_DOCCHANNEL_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apprund/asio.h"
#include "apprund/proxy.h"
#include "base/error.h"
#include "brokeruds/response.h"
#include "rawstoreredact/transport_err.h"

namespace korvel::apprund {

// A pending read-back.
struct documentBytesRead {
  std::string pinnedDir;  // real path of the target's directory, links resolved
  std::string fullPath;   // pinnedDir joined with the target's last element
};

// Recognises a read-back: params that read as an object whose "verb" is
// exactly "read_document_bytes". Sets *read for one that may proceed, or
// *refusal for one that may not; leaves both empty for an ordinary query.
void prepareDocumentBytesRead(const proxy& p, std::string_view params,
                              std::optional<documentBytesRead>* read,
                              std::optional<brokeruds::Response>* refusal);

// The params object without its key "targetPath" (exactly so spelled),
// re-encoded compactly with keys in lexical order.
base::Error stripTargetPath(std::string_view params, std::string* out);

// Makes the read-back call and commits the document to read.fullPath. On a
// 2xx answer *out is the result frame
// {"bytesWritten":..,"mime":..,"ref":..,"sourceId":..,"totalBytes":..}; on
// any other status *out holds the first 1,048,577 bytes of the platform's
// error body and no file is created. A document over MaxResultBytes gives an
// error wrapping both ErrUpstreamResponseExceeded and
// brokeruds::ErrResultExceedsCeiling. *status is 0 on every error.
awaitable<base::Error> callUpstreamDocumentBytes(const servingEnv& env,
                                                 std::string_view credential,
                                                 std::string_view path,
                                                 const documentBytesRead& read,
                                                 std::string_view body, int* status,
                                                 std::string* out);

// Reads the result file named by `outPath` (confined to p.fileScopeRoot) and
// returns nothing with *merged = params + "file_bytes", or the refusal to
// answer with. A file over MaxResultBytes is refused with the outcome
// "result_too_large" (and a WARN record) before any byte of it is read.
std::optional<brokeruds::Response> attachResultFile(const proxy& p, std::string_view outPath,
                                                    std::string_view params, std::string* merged);

// A refusal whose Error is the formatted text passed through
// SanitizeTransportErr; no Outcome.
template <typename... Args>
brokeruds::Response attachResultFileError(fmt::format_string<Args...> format, Args&&... args) {
  brokeruds::Response r;
  r.Error = rawstoreredact::SanitizeTransportErr(
      fmt::format(format, std::forward<Args>(args)...));
  return r;
}

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_DOCCHANNEL_H_
