// Problem documents: how the proxy's HTTP face reports every refusal and
// failure to the app ("application/problem+json", RFC 7807 shape).
//
//   BufferedResponse res;                       // or the face's own writer
//   std::string doc = writeProblem(res, {.status = 429, .detail = "slow down",
//                                        .code = "rate_limit_exceeded", .retry_after = 30,
//                                        .request_id = "req-1"});
//   // res.status == 429; res.Header("Retry-After") == "30"; res.body == doc
//
// writeProblem sets the headers, then hands status and the whole document to
// the writer in one call, and returns the document's bytes whether or not
// they reached the app. The caller must not have written any part of the
// response before (headers it set beforehand, such as Connection, stay).
#ifndef KORVEL_APPRUND_PROBLEM_H_
#define KORVEL_APPRUND_PROBLEM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apprund/problem_class.h"

namespace korvel::apprund {

// The one document. Fields are in wire order; optional fields left empty are
// not written, nor is an empty code. `instance` is never set by this system.
struct Problem {
  std::string type;
  std::string title;
  int status = 0;
  std::optional<std::string> detail;
  std::optional<std::string> instance;
  std::string code;
  AppRefusalClass klass = AppRefusalClass::kAppUsageError;  // "class"
  std::optional<int64_t> bound;
  std::optional<int64_t> counted;
  std::optional<int64_t> retry_after;  // "retryAfter"
  std::optional<std::string> quota_key;  // "quotaKey"
  std::optional<std::string> request_id;  // "requestId"
};

// The document as one compact JSON object and a trailing newline; "<", ">"
// and "&" inside strings are written as \u003c, \u003e, \u0026.
std::string EncodeProblem(const Problem& p);

// Where a problem is written: headers first, then exactly one Write.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Sets `name` to `value`, replacing any earlier value of that header.
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  // Writes the status line, the headers set so far and `body`, all at once.
  // A failure (the app went away) is the writer's to swallow.
  virtual void Write(int status, std::string_view body) = 0;
};

// A ResponseWriter that keeps what it was given; the HTTP face can turn it
// into one wire answer, and tests can look at it.
struct BufferedResponse : ResponseWriter {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order first set
  std::string body;
  int writes = 0;

  void SetHeader(std::string_view name, std::string_view value) override;
  void Write(int status, std::string_view body) override;
  // The value of header `name` (ASCII case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

// Classes the refusal by p.status and p.code (setting p's type, title and
// class), sets Content-Type (and Retry-After for status 429 with a
// retry-after value), writes the document with one Write and returns its
// bytes. An empty detail or request id is left out of the document.
std::string writeProblem(ResponseWriter& w, Problem p);

}  // namespace korvel::apprund

#endif  // KORVEL_APPRUND_PROBLEM_H_
