/*
 * Builds a problem document and hands it to a response writer. writeProblem derives class, type
 * and title from the status and code, drops an empty detail or request id, sets the headers and
 * then writes the bytes made by EncodeProblem in one call. BufferedResponse is a writer that
 * stores what it gets, matching header names without regard to case.
 */
#include "apprund/problem.h"

#include <strings.h>

#include "base/json.h"

namespace korvel::apprund {
namespace json = base::json;

namespace {

bool sameHeaderName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string EncodeProblem(const Problem& p) {
  json::ObjectWriter w;
  w.String("type", p.type);
  w.String("title", p.title);
  w.Int("status", p.status);
  if (p.detail) w.String("detail", *p.detail);
  if (p.instance) w.String("instance", *p.instance);
  if (!p.code.empty()) w.String("code", p.code);
  w.String("class", types::RefusalClassName(p.klass));
  if (p.bound) w.Int("bound", *p.bound);
  if (p.counted) w.Int("counted", *p.counted);
  if (p.retry_after) w.Int("retryAfter", *p.retry_after);
  if (p.quota_key) w.String("quotaKey", *p.quota_key);
  if (p.request_id) w.String("requestId", *p.request_id);
  std::string out = w.Finish();
  out += '\n';
  return out;
}

void BufferedResponse::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : headers) {
    if (sameHeaderName(k, name)) {
      // Just the value changes, so a replaced header keeps its place and first spelling.
      v = std::string(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::string(value));
}

void BufferedResponse::Write(int s, std::string_view b) {
  status = s;
  body = std::string(b);
  ++writes;
}

std::string BufferedResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameHeaderName(k, name)) return v;
  return "";
}

std::string writeProblem(ResponseWriter& w, Problem p) {
  // The title and type come from the class, so it must be settled first; values the caller put in
  // these three fields are overwritten.
  p.klass = problemClassFor(p.status, p.code);
  p.type = problemTypeURI(p.klass);
  p.title = std::string(problemTitle(p.klass));
  if (p.detail && p.detail->empty()) p.detail.reset();
  if (p.request_id && p.request_id->empty()) p.request_id.reset();
  w.SetHeader("Content-Type", "application/problem+json");
  // Tests for presence, not for a non-zero value: a retry_after of 0 sends "0".
  if (p.status == 429 && p.retry_after) w.SetHeader("Retry-After", std::to_string(*p.retry_after));
  std::string doc = EncodeProblem(p);
  w.Write(p.status, doc);
  return doc;
}

}  // namespace korvel::apprund
