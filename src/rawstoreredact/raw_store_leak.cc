/*
 * Maps an error text to a fixed replacement sentence, or to nothing. The text is lower-cased once,
 * then searched with eight patterns in table order, and the first hit ends the search. Seven
 * classes carry their sentence in the table; the connector-runtime class leaves it empty, which
 * sends the text through a second stage of substring checks for a more exact cause. The results
 * are views of string literals, so they outlive the lower-cased copy.
 */
#include "rawstoreredact/raw_store_leak.h"
#include "rawstoreredact/raw_store_leak_internal.h"

#include <array>
#include <string>

#include "rawstoreredact/connector_names.h"
#include "rawstoreredact/regex.h"

namespace korvel::rawstoreredact {
namespace {

// None of the sentences here matches a pattern below, so a text that has already been replaced is
// not classified again. Keep that true when rewording one.
constexpr std::string_view kSentenceMissingAttribute =
    "the requested attribute is not currently available on this type";
constexpr std::string_view kSentenceColumnType =
    "the supplied value did not match the expected column type; please retry or contact support";
constexpr std::string_view kSentenceNoDataSource = "no data source is configured for this type yet";
constexpr std::string_view kSentenceNotProvisioned =
    "this workspace's data store has not been provisioned yet";
constexpr std::string_view kSentenceConstraint =
    "a data constraint was violated; please retry or contact support";
constexpr std::string_view kSentenceDataSource =
    "the underlying data source could not be queried; please retry or contact support";
constexpr std::string_view kSentenceConnectorRuntime =
    "the connector runtime is temporarily unavailable; please retry or contact support";
constexpr std::string_view kSentenceDocument =
    "the document could not be processed; please retry or contact support";

// The next four sentences are reached only through neverStartedConnectorFailureReplacement, after
// the connector-runtime pattern has matched.
constexpr std::string_view kSentenceDigestCleared =
    "connector image digest is null or cleared; the connector cannot start until an operator "
    "records a digest";
constexpr std::string_view kSentenceDigestUnaddressable =
    "connector image digest is unaddressable; the connector cannot start until the image "
    "reference is corrected";
constexpr std::string_view kSentenceNoContainment =
    "host cannot contain connector worker (isolation unavailable); the connector cannot start "
    "until containment is available";
constexpr std::string_view kSentencePullFailed =
    "connector image pull failed (image could not be obtained); the connector cannot start until "
    "the image is obtainable";

// A macro, so that it can be pasted between adjacent string literals. Lower-case hex is enough
// because the text is lowered first.
#define KV_UUID "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"

// Patterns over lower-cased text, in the order they are tried.
constexpr const char kMissingColumn[] =
    R"re(column\s+(?:"[^"]+"(?:\s+of\s+relation\s+"[^"]+")?|[a-z_][a-z0-9_]*\.[a-z_][a-z0-9_]*)\s+does\s+not\s+exist)re";
// "type" is optional and the quoted value may be empty, so both `for type uuid: "abc"` and `for
// integer:""` match.
constexpr const char kInputSyntax[] =
    R"re(invalid input syntax for (?:type\s+)?[a-z0-9_ ]+:\s*"[^"]*")re";
constexpr const char kMissingRelation[] = R"re(relation\s+"[^"]+"\s+does\s+not\s+exist)re";
// The closing \b makes the digit count exact: "org_" with 31 or 33 hex digits does not match.
constexpr const char kUnprovisioned[] =
    R"re(schema\s+"[^"]+"\s+does\s+not\s+exist|\borg_[0-9a-f]{32}\b)re";
constexpr const char kConstraint[] =
    R"re(violates\s+(?:not-null|foreign\s+key|unique|check|exclusion)\s+constraint)re";
// "_" is a word character, so \b keeps this pattern from matching inside a longer name such as
// "mcp_tool_calls".
constexpr const char kInternalTables[] =
    R"re(\b(?:code_task|comment_visibility|label_org_map|mcp_tool)\b)re";
// The \b on both sides of the group stop "lstat" from matching in "lstatus". "." does not cross a
// line break, so "socket path" and "af_unix" must share a line. "^spawn: " stands outside the
// group and matches only at the start of the text.
constexpr const char kConnectorRuntime[] =
    R"re(\b(?:mkdir socket base|mkdtemp|socket path .* af_unix|start worker|)re"
    R"re(worker did not bind socket|dial worker|dial unix|listen unix|lstat|chmod socket|)re"
    R"re(stat socket path|start container worker|dial container worker|)re"
    R"re(readiness probe handshake|connector worker did not connect|)re"
    R"re(connector worker failed to start|connector worker exceeded its|connector worker exited|)re"
    R"re(worker lease|worker rendezvous|reattach lease dir|)re"
    R"re(register connector worker standing lease|mkdir configured socket dir|)re"
    R"re(mkdir worker tmp base|refuse container connector worker)\b|^spawn: )re";
constexpr const char kDocumentKey[] = R"re(\b)re" KV_UUID "/" KV_UUID R"re(\.[a-z0-9]+\b)re";

#undef KV_UUID

// \b<connector>_[a-z0-9_]+\b, or one of the platform's internal tables.
std::string rawTablePattern() {
  std::string p = R"(\b(?:)";
  for (size_t i = 0; i < kConnectorNames.size(); ++i) {
    // No bar before the first name: an empty alternative would match any word that begins with
    // "_", such as "_id".
    if (i > 0) p.push_back('|');
    p.append(kConnectorNames[i]);
  }
  // The bar comes after the group is closed, so the internal tables need no connector prefix.
  p.append(R"()_[a-z0-9_]+\b|)");
  p.append(kInternalTables);
  return p;
}

struct LeakClass {
  const RE2* re;
  std::string_view sentence;  // empty: the connector-runtime class
};

// Order decides when several patterns match. `column "x" of relation "t" does not exist` also
// contains a missing relation, so columns come first; `relation "github_issues" does not exist`
// also names a raw table, and the relation class wins. All eight patterns compile together on the
// first call.
const std::array<LeakClass, 8>& leakClasses() {
  static const std::array<LeakClass, 8> classes = {{
      {CompileLatin1(kMissingColumn), kSentenceMissingAttribute},
      {CompileLatin1(kInputSyntax), kSentenceColumnType},
      {CompileLatin1(kMissingRelation), kSentenceNoDataSource},
      {CompileLatin1(kUnprovisioned), kSentenceNotProvisioned},
      {CompileLatin1(kConstraint), kSentenceConstraint},
      {CompileLatin1(rawTablePattern()), kSentenceDataSource},
      {CompileLatin1(kConnectorRuntime), {}},
      {CompileLatin1(kDocumentKey), kSentenceDocument},
  }};
  return classes;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string lowerForClassification(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 2) == "\xC4\xB0") {  // U+0130 LATIN CAPITAL I WITH DOT ABOVE
      out.push_back('i');
      // The loop's ++i passes one byte of the pair; this skips the other, which would otherwise be
      // copied after the "i".
      i += 1;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string_view> neverStartedConnectorFailureReplacement(std::string_view lowered) {
  if (lowered.find("connector image digest is null or cleared") != std::string_view::npos) {
    return kSentenceDigestCleared;
  }
  // The last test takes the two phrases in any order, so "digest missing for image foo" counts
  // while "digest missing" alone does not.
  if (containsAny(lowered, {"connector container image digest missing", "tag-addressed",
                            "unsupported digest", "non-hexadecimal digest",
                            "empty image reference"}) ||
      (lowered.find("digest missing") != std::string_view::npos &&
       lowered.find("image") != std::string_view::npos)) {
    return kSentenceDigestUnaddressable;
  }
  if (containsAny(lowered, {"isolation unavailable", "refusing unisolated spawn",
                            "containment unavailable", "cannot provide containment",
                            "unprivileged user namespaces"})) {
    return kSentenceNoContainment;
  }
  if (containsAny(lowered, {"image could not be obtained", "image source unreachable",
                            "image source refused", "image source does not hold this digest"})) {
    return kSentencePullFailed;
  }
  // No known cause; the caller falls back to the general connector-runtime sentence.
  return std::nullopt;
}

std::optional<std::string_view> ClassifyRawStoreLeak(std::string_view text) {
  const std::string lowered = lowerForClassification(text);
  const re2::StringPiece piece(lowered);
  for (const LeakClass& c : leakClasses()) {
    if (!RE2::PartialMatch(piece, *c.re)) continue;
    if (!c.sentence.empty()) return c.sentence;
    // Asked only after the runtime pattern has matched: "start worker: image tag-addressed" gets
    // the unaddressable-digest sentence, but "image tag-addressed" alone is no leak.
    if (auto why = neverStartedConnectorFailureReplacement(lowered)) return why;
    return kSentenceConnectorRuntime;
  }
  return std::nullopt;
}

}  // namespace korvel::rawstoreredact
