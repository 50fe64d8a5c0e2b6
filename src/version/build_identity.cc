/*
 * Merges up to three sources into one identity: the build stamps, the optional build record and
 * the compiled-in target. Target and stamps are applied first, and the record then fills only
 * fields that are still empty or absent, so the order of the steps is the order of precedence. The
 * two parsers return nullopt for bad text, which makes a malformed stamp count as missing and lets
 * the record supply the value.
 */
#include "version/build_identity.h"
#include "version/build_identity_internal.h"

#include "version/stamps.h"

namespace korvel::version {

BuildIdentity infoFrom(const Stamps& stamps, const BuildRecord* record, const Target& target) {
  BuildIdentity id;
  id.Toolchain = std::string(target.Toolchain);
  id.OS = std::string(target.OS);
  id.Arch = std::string(target.Arch);

  // Version decides for all four stamps: when it is empty or "dev", Commit, BuiltAt and Dirty are
  // ignored too, even if set.
  if (!stamps.Version.empty() && stamps.Version != "dev") {
    id.Version = std::string(stamps.Version);
    id.Commit = std::string(stamps.Commit);
    id.BuiltAt = parseBuiltAt(stamps.BuiltAt);
    id.Dirty = parseDirty(stamps.Dirty);
    // Stays true even when the record later fills a gap left by an empty or unparsable stamp.
    id.Stamped = true;
  }

  if (record != nullptr) {
    if (id.Toolchain.empty()) id.Toolchain = std::string(record->Toolchain);
    // Parsing waits until the loop ends, so a last value that does not parse yields "unknown"
    // rather than falling back to an earlier good one.
    std::string_view revision, time, modified;  // the last of each wins
    for (const BuildSetting& s : record->Settings) {
      if (s.Key == "vcs.revision") revision = s.Value;
      else if (s.Key == "vcs.time") time = s.Value;
      else if (s.Key == "vcs.modified") modified = s.Value;
    }
    if (id.Commit.empty()) id.Commit = std::string(revision);
    if (!id.BuiltAt) id.BuiltAt = parseBuiltAt(time);
    if (!id.Dirty) id.Dirty = parseDirty(modified);
  }
  return id;
}

BuildIdentity Info() {
  BuildRecord record;
  const bool have = ReadBuildRecord(&record);
  // The record's views are copied into strings inside infoFrom(), so the result does not depend on
  // the local record.
  return infoFrom(Stamps{Version, Commit, BuiltAt, Dirty}, have ? &record : nullptr,
                  Target{CompiledToolchain(), TargetOS(), TargetArch()});
}

std::optional<bool> parseDirty(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") return false;
  return std::nullopt;
}

namespace {

// Reads exactly `n` decimal digits at s[*pos]; false if any is not a digit.
bool digits(std::string_view s, std::size_t* pos, int n, int* out) {
  // Checked before any read; on failure neither *pos nor *out changes.
  if (*pos + static_cast<std::size_t>(n) > s.size()) return false;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = s[*pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += static_cast<std::size_t>(n);
  *out = v;
  return true;
}

bool expect(std::string_view s, std::size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

// Layout "2006-01-02T15:04:05Z07:00", with optional fractional seconds
// (digits after a dot, kept to the nanosecond). Fields are range-checked, days per month too.
std::optional<Time> parseBuiltAt(std::string_view s) {
  using namespace std::chrono;
  if (s.empty()) return std::nullopt;
  std::size_t p = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, &p, 4, &y) || !expect(s, &p, '-') || !digits(s, &p, 2, &mo) ||
      !expect(s, &p, '-') || !digits(s, &p, 2, &d) || !expect(s, &p, 'T') ||
      !digits(s, &p, 2, &h) || !expect(s, &p, ':') || !digits(s, &p, 2, &mi) ||
      !expect(s, &p, ':') || !digits(s, &p, 2, &sec))
    return std::nullopt;
  long long frac_ns = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    int n = 0;
    long long scale = 100000000;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // The first digit counts 100,000,000 ns, and each later one a tenth of that: ".5" gives
      // 500,000,000 and ".123" gives 123,000,000.
      if (n < 9) frac_ns += (s[p] - '0') * scale;
      scale /= 10;
      ++n;
      ++p;
    }
    if (n == 0) return std::nullopt;  // digits past the ninth are dropped
  }
  int offset_min = 0;
  if (p < s.size() && s[p] == 'Z') {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    const int sign = s[p] == '-' ? -1 : 1;
    ++p;
    int oh, om;
    if (!digits(s, &p, 2, &oh) || !expect(s, &p, ':') || !digits(s, &p, 2, &om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_min = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  // Without these checks the duration sum below would carry over: hour 24 would become midnight of
  // the next day. Second 60 is refused as well, so leap seconds do not parse.
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  Time t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{frac_ns};
  // Local time minus its offset is UTC: 12:30:45+02:00 has offset 120 and becomes 10:30:45Z, while
  // 00:00:00-01:30 has offset -90 and becomes 01:30:00Z.
  return t - minutes{offset_min};
}

}  // namespace korvel::version
