// A Logger that keeps every record so a test can inspect what was logged.
//
//   auto log = std::make_shared<RecordingLogger>();
//   RunProxy(..., log);
//   ASSERT_TRUE(log->WaitForCount(1, std::chrono::seconds(5)));
//   auto rec = log->Records()[0];
//   EXPECT_EQ(rec.level, base::LogLevel::kWarn);
//   EXPECT_EQ(AttrText(rec, "status"), "502");
//
// Safe for concurrent use: Log may be called from any thread while a test
// reads snapshots.
#ifndef KORVEL_TESTING_RECORDING_LOGGER_H_
#define KORVEL_TESTING_RECORDING_LOGGER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace korvel::testing {

class RecordingLogger : public base::Logger {
 public:
  void Log(base::LogRecord record) override;

  // A copy of every record so far, in the order they were logged.
  std::vector<base::LogRecord> Records() const;
  // The records whose message is exactly `message`.
  std::vector<base::LogRecord> WithMessage(std::string_view message) const;
  size_t Count() const;
  // Blocks until at least `n` records have been logged or `timeout` passes;
  // returns whether the count was reached.
  bool WaitForCount(size_t n, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<base::LogRecord> records_;
};

// The value of the first attribute named `key`, as text (integers in
// decimal), or nullopt when the record has no such attribute.
std::optional<std::string> AttrText(const base::LogRecord& record, std::string_view key);

}  // namespace korvel::testing

#endif  // KORVEL_TESTING_RECORDING_LOGGER_H_
