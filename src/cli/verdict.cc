/*
 * Turns an HTTP status and a response body into printed text and an exit code. Control runs down a
 * ladder of checks: status and JSON validity first, then the one boolean that decides the verdict,
 * and only a refusal goes on to decode the remaining fields. That decode is strict at first and
 * falls back to a field-by-field one, so a malformed detail can cost some text but not the refusal
 * itself. Platform text passes through neutralizeControlChars on its way to the stream, and no
 * state is kept between calls.
 */
#include "cli/verdict.h"
#include "cli/verdict_internal.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/json.h"
#include "cli/controlchars.h"
#include "cli/tokens.h"

namespace korvel::cli {
namespace json = base::json;

namespace {

// Every occurrence of `from` in *s becomes `to`.
void replaceAll(std::string* s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s->find(from, pos)) != std::string::npos) {
    s->replace(pos, from.size(), to);
    // Searching resumes after the inserted text, so a replacement is not scanned again. `from`
    // must not be empty: an empty match exists at every position and the loop would not end.
    pos += to.size();
  }
}

// A string member that may be absent or null; any other type fails.
bool decodeOptionalString(const json::Value& obj, std::string_view key,
                          std::optional<std::string>* out) {
  const json::Value* v = obj.Find(key);
  // Success here leaves *out as it was, so callers pass in an empty optional to tell "not present"
  // from a value.
  if (v == nullptr || v->is_null()) return true;
  if (v->type != json::Type::kString) return false;
  *out = v->text;
  return true;
}

bool decodeBindError(const json::Value& v, BindCheckError* out) {
  if (v.is_null()) return true;  // a null element decodes to empty fields
  if (v.type != json::Type::kObject) return false;
  std::optional<std::string> category, name, reason;
  if (!decodeOptionalString(v, "category", &category) || !decodeOptionalString(v, "name", &name) ||
      !decodeOptionalString(v, "reason", &reason))
    return false;
  // Assigned only after all three members have decoded, so a failure leaves *out untouched. Absent
  // and null members both become empty strings.
  out->category = category.value_or("");
  out->name = name.value_or("");
  out->reason = reason.value_or("");
  return true;
}

// The whole-record decode: keys without regard to case, every field typed.
bool decodeVerification(std::string_view body, AppManifestVerification* out) {
  json::Value root;
  if (!json::Parse(body, &root).ok()) return false;
  if (root.is_null()) return true;
  if (root.type != json::Type::kObject) return false;
  // Fields gather in a local record, and *out changes only when the whole body has decoded.
  AppManifestVerification v;
  if (const json::Value* a = root.Find("isAdmitted"); a && !a->is_null()) {
    if (a->type != json::Type::kBool) return false;
    v.is_admitted = a->boolean;
  }
  if (!decodeOptionalString(root, "blockReason", &v.block_reason) ||
      !decodeOptionalString(root, "message", &v.message))
    return false;
  if (const json::Value* list = root.Find("bindErrors"); list && !list->is_null()) {
    if (list->type != json::Type::kArray) return false;
    // An empty JSON array gives a list that is present but empty, unlike an absent or null member.
    // renderRefused prints no heading in either case.
    v.bind_errors.emplace();
    for (const json::Value& e : list->elements) {
      BindCheckError be;
      if (!decodeBindError(e, &be)) return false;
      v.bind_errors->push_back(std::move(be));
    }
  }
  *out = std::move(v);
  return true;
}

// isAdmitted alone: nothing when the body is no object, when the member is
// not a boolean, or when it is absent or null.
std::optional<bool> decodeIsAdmitted(std::string_view body) {
  // The verdict is read apart from the other fields so that a wrong type elsewhere, such as
  // "message":42, cannot hide it.
  json::Value root;
  if (!json::Parse(body, &root).ok() || root.type != json::Type::kObject) return std::nullopt;
  const json::Value* a = root.Find("isAdmitted");
  if (a == nullptr || a->type != json::Type::kBool) return std::nullopt;
  return a->boolean;
}

// The last member named exactly `key`, or null.
const json::Value* findExact(const json::Value& obj, std::string_view key) {
  // A later match overwrites an earlier one. The result points into `obj` and must not outlive it.
  const json::Value* found = nullptr;
  for (const auto& [k, v] : obj.members)
    if (k == key) found = &v;
  return found;
}

}  // namespace

int renderVerifyOutcome(std::ostream& out, int status, std::string_view body) {
  // Redirects are settled before the body is looked at, so a 302 with a plain-text body is
  // reported by its status and not as non-JSON.
  if (status >= 300 && status <= 399)
    return renderCouldNotAsk(out, fmt::format("platform returned {}", status), status);
  if (!json::Valid(body))
    return renderCouldNotAsk(out, fmt::format("non-JSON response body (status {})", status), status);
  // These statuses overrule the body: a 409 carrying {"isAdmitted":true} is still could-not-ask.
  // Other statuses, such as 403 or 422, go on and are judged by the body. A 404 page in HTML has
  // already left through the check above, but its status is passed along, so it still gets the 404
  // hint.
  if (status == 401 || status == 404 || status == 409 || status >= 500)
    return renderCouldNotAsk(out, fmt::format("platform returned {}", status), status);
  std::optional<bool> admitted = decodeIsAdmitted(body);
  if (!admitted)
    return renderCouldNotAsk(out, fmt::format("platform returned {} with no verdict body", status),
                             status);
  // Admission needs no other field, so the rest of the record is not decoded.
  if (*admitted) {
    out << "  admitted \u2014 the platform would accept this manifest at publish.\n";
    return 0;
  }
  AppManifestVerification v;
  // The strict decode is all or nothing. With "message":42 and "blockReason":"x" it fails, and the
  // fallback still recovers "x", so the refusal keeps its reason.
  if (!decodeVerification(body, &v)) v = decodeRefusedVerdictBestEffort(body);
  return renderRefused(out, v);
}

// The reason is made terminal-safe here but not reworded; callers holding a request error run it
// through sanitizeCouldNotAskReason first.
int renderCouldNotAsk(std::ostream& out, std::string_view reason, int status) {
  std::string buf;
  out << "  COULD NOT ASK \u2014 the check did not answer: " << neutralizeControlChars(reason, &buf)
      << "\n"
      << "  This is NOT a verdict. Nothing here says your manifest is good or bad;\n"
      << "  publish will still run its own check.\n";
  if (status == 404) {
    out << "\n"
        << "  A 404 here usually means --app or --workspace names something this\n"
        << "  credential cannot see. Neither is read from app.yaml.\n";
  }
  if (status == 401) {
    out << "\n"
        << "  A 401 here means the credential itself was not accepted: a development-\n"
        << "  session token (" << kDevSessionTokenPrefix
        << ") is the wrong class for this endpoint, and any key\n"
        << "  may have expired or been revoked. This verb needs a workspace API key\n"
        << "  (starts with " << kWorkspaceKeyPrefix
        << ") carrying the apps:author permission \u2014 mint one at\n"
        << "  Settings \u2192 Credentials & grants \u2192 API keys.\n";
  }
  return 3;
}

int renderRefused(std::ostream& out, const AppManifestVerification& v) {
  out << "  REFUSED \u2014 the platform would refuse this manifest at publish time\n";
  // One scratch buffer serves both strings because each is printed before the next call reuses it.
  std::string buf;
  if (v.block_reason) {
    std::string_view reason = neutralizeControlChars(*v.block_reason, &buf);
    // The emptiness test comes after neutralising: a reason made only of an escape sequence
    // shrinks to nothing and prints no line.
    if (!reason.empty()) out << "  reason: " << reason << "\n";
  }
  if (v.message) {
    std::string_view message = neutralizeControlChars(*v.message, &buf);
    if (!message.empty()) out << "  " << message << "\n";
  }
  if (v.bind_errors && !v.bind_errors->empty()) {
    out << "  bind errors:\n";
    for (const BindCheckError& e : *v.bind_errors) renderBindError(out, e.category, e.name, e.reason);
  }
  out << "\n"
      << "  This is the platform's own verdict, fetched from the check publish runs.\n";
  return 1;
}

void renderBindError(std::ostream& out, std::string_view category, std::string_view name,
                     std::string_view reason) {
  // All three views are in use at once in the output below, so each has its own buffer.
  std::string cbuf, nbuf, rbuf;
  category = neutralizeControlChars(category, &cbuf);
  name = neutralizeControlChars(name, &nbuf);
  reason = neutralizeControlChars(reason, &rbuf);
  // Later lines of the reason are indented under the first. For "a\nb", nl is 1 and "a" prints;
  // removing two characters leaves "b", nl becomes npos, and substr(0, npos) prints the rest
  // before the loop ends. A trailing newline gives one last line of blanks only.
  size_t nl = reason.find('\n');
  out << "    - [" << category << "] " << name << ": " << reason.substr(0, nl) << "\n";
  while (nl != std::string_view::npos) {
    reason.remove_prefix(nl + 1);
    nl = reason.find('\n');
    out << "      " << reason.substr(0, nl) << "\n";
  }
}

AppManifestVerification decodeRefusedVerdictBestEffort(std::string_view body) {
  AppManifestVerification v;
  json::Value root;
  if (!json::Parse(body, &root).ok() || root.type != json::Type::kObject) return v;
  // Each member is decoded from its own raw text, so one of the wrong type leaves only that field
  // unset.
  if (const json::Value* r = findExact(root, "blockReason")) v.block_reason = optionalJSONString(r->raw);
  if (const json::Value* m = findExact(root, "message")) v.message = optionalJSONString(m->raw);
  if (const json::Value* b = findExact(root, "bindErrors")) {
    std::vector<BindCheckError> kept = decodeBindErrorsBestEffort(b->raw);
    // When no element survives, the field stays unset instead of holding an empty list.
    if (!kept.empty()) v.bind_errors = std::move(kept);
  }
  return v;
}

std::optional<std::string> optionalJSONString(std::string_view raw) {
  if (raw.empty() || raw == "null") return std::nullopt;
  json::Value v;
  if (!json::Parse(raw, &v).ok() || v.type != json::Type::kString) return std::nullopt;
  return v.text;
}

std::vector<BindCheckError> decodeBindErrorsBestEffort(std::string_view raw) {
  std::vector<BindCheckError> kept;
  if (raw.empty() || raw == "null") return kept;
  json::Value list;
  if (!json::Parse(raw, &list).ok() || list.type != json::Type::kArray) return kept;
  for (const json::Value& e : list.elements) {
    BindCheckError be;
    // A null element decodes successfully to empty fields, so the checks for non-empty fields are
    // what drop it. They also make this stricter than the whole-record decode, which keeps an
    // element with an empty name.
    if (decodeBindError(e, &be) && !be.category.empty() && !be.name.empty() && !be.reason.empty())
      kept.push_back(std::move(be));
  }
  return kept;
}

std::string sanitizeCouldNotAskReason(std::string_view reason) {
  std::string s(reason);
  // The longer phrase must go first, or the next step would turn it into "connection unavailable".
  // Matching is case-sensitive, so "Connection refused" does take that second path, and "ReFuSeD"
  // stays as it is.
  replaceAll(&s, "connection refused", "connection not reachable");
  replaceAll(&s, "refused", "unavailable");
  replaceAll(&s, "Refused", "Unavailable");
  replaceAll(&s, "REFUSED", "UNAVAILABLE");
  return s;
}

}  // namespace korvel::cli
