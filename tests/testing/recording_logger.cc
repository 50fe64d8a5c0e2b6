/*
 * Appends log records to a vector under one mutex and hands readers copies, so a snapshot stays
 * valid while other threads keep logging. Log wakes the condition variable that WaitForCount
 * sleeps on. AttrText reads one attribute out of such a record.
 */
#include "testing/recording_logger.h"

#include <utility>
#include <variant>

namespace korvel::testing {

void RecordingLogger::Log(base::LogRecord record) {
  {
    std::lock_guard lock(mu_);
    records_.push_back(std::move(record));
  }
  cv_.notify_all();
}

std::vector<base::LogRecord> RecordingLogger::Records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<base::LogRecord> RecordingLogger::WithMessage(std::string_view message) const {
  std::lock_guard lock(mu_);
  std::vector<base::LogRecord> out;
  for (const auto& r : records_)
    if (r.message == message) out.push_back(r);
  return out;
}

size_t RecordingLogger::Count() const {
  std::lock_guard lock(mu_);
  return records_.size();
}

bool RecordingLogger::WaitForCount(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts the records held now, so a Clear during the wait lowers the count; an n of 0 returns at
  // once.
  return cv_.wait_for(lock, timeout, [&] { return records_.size() >= n; });
}

void RecordingLogger::Clear() {
  std::lock_guard lock(mu_);
  records_.clear();
}

std::optional<std::string> AttrText(const base::LogRecord& record, std::string_view key) {
  for (const auto& a : record.attrs) {
    if (a.key != key) continue;
    if (const auto* s = std::get_if<std::string>(&a.value)) return *s;
    return std::to_string(std::get<int64_t>(a.value));
  }
  return std::nullopt;
}

}  // namespace korvel::testing
