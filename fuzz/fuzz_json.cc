// Feeds arbitrary bytes to the JSON reader and checks that its operations
// agree with each other: parse, shallow parse, validation and compacting
// accept the same texts; compacting is idempotent and yields valid JSON;
// quoting any bytes yields a string literal that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

using namespace korvel::base;

namespace {
void Check(bool cond) {
  if (!cond) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  json::Value v;
  bool parsed = json::Parse(text, &v).ok();
  json::Value shallow;
  Check(json::ParseShallow(text, &shallow).ok() == parsed);
  Check(json::Valid(text) == parsed);
  std::string compact;
  Check(json::Compact(text, &compact).ok() == parsed);
  if (parsed) {
    Check(json::Valid(compact));
    std::string again;
    Check(json::Compact(compact, &again).ok() && again == compact);
    Check(v.type == shallow.type && v.raw == shallow.raw);
    Check(v.raw.size() <= text.size());
    std::string escaped;
    Check(json::CompactEscaped(text, &escaped).ok() && json::Valid(escaped));
    if (v.type == json::Type::kObject) {
      for (const auto& [key, member] : v.members) Check(v.Find(key) != nullptr);
      std::string s;
      std::optional<int64_t> n;
      std::optional<bool> b;
      (void)json::GetString(v, "verb", &s);
      (void)json::GetInt64(v, "bound", &n);
      (void)json::GetBool(v, "isAdmitted", &b);
    }
  }

  std::string quoted = json::Quote(text);
  json::Value q;
  Check(json::Parse(quoted, &q).ok() && q.type == json::Type::kString);
  // The repaired text is valid UTF-8, so it survives a second round unchanged.
  json::Value q2;
  Check(json::Parse(json::Quote(q.text), &q2).ok() && q2.text == q.text);
  return 0;
}
