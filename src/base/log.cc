/*
 * Formats log records as text lines and hands out the loggers that write or drop them. Info and
 * Warn ask Enabled first, then copy message and attributes into a record and pass it to the
 * virtual Log. The text logger filters by level, formats the whole line and writes it under its
 * mutex, while the discarding logger refuses every level. The default and discarding loggers are
 * made on first use and shared by the process.
 */
#include "base/log.h"
#include "base/log_internal.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>

#include <fmt/format.h>

#include "base/quote.h"

namespace korvel::base {

void Logger::Info(std::string_view msg, std::initializer_list<LogAttr> attrs) {
  if (Enabled(LogLevel::kInfo))
    Log(LogRecord{LogLevel::kInfo, std::string(msg), std::vector<LogAttr>(attrs)});
}

void Logger::Warn(std::string_view msg, std::initializer_list<LogAttr> attrs) {
  if (Enabled(LogLevel::kWarn))
    Log(LogRecord{LogLevel::kWarn, std::string(msg), std::vector<LogAttr>(attrs)});
}

namespace {

// "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kError: return "ERROR";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer.
  return "INFO";
}

std::string logTextValue(std::string_view s) {
  bool quote = s.empty();
  for (size_t i = 0; i < s.size() && !quote;) {
    size_t width;
    int32_t r = DecodeRune(s.substr(i), width);
    // A negative rune marks invalid UTF-8 and is tested before the cast to char32_t. One such rune
    // is enough to end the loop: k=v gets quotes, café does not.
    quote = r < 0 || r == ' ' || r == '=' || r == '"' || !IsPrint(static_cast<char32_t>(r));
    i += width;
  }
  return quote ? Quote(s) : std::string(s);
}

}  // namespace

std::string formatLogLine(std::chrono::system_clock::time_point when, const LogRecord& record) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms / 1000);
  long frac = static_cast<long>(ms % 1000);
  // Division truncates towards zero, so times before 1970 leave a negative rest: -1 ms gives
  // second 0 and -1, which becomes second -1 and 999 ms.
  if (frac < 0) frac += 1000, secs -= 1;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string line = fmt::format("time={:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z level={} msg={}",
                                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                 tm.tm_min, tm.tm_sec, frac, logLevelName(record.level),
                                 logTextValue(record.message));
  for (const LogAttr& a : record.attrs) {
    line += ' ';
    line += logTextValue(a.key);
    line += '=';
    if (const auto* s = std::get_if<std::string>(&a.value)) {
      line += logTextValue(*s);
    } else {
      line += std::to_string(std::get<int64_t>(a.value));
    }
  }
  line += '\n';
  return line;
}

namespace {

class Discard final : public Logger {
 public:
  void Log(LogRecord) override {}
  bool Enabled(LogLevel) const override { return false; }
};

class Text final : public Logger {
 public:
  Text(std::ostream& out, LogLevel min) : out_(out), min_(min) {}

  bool Enabled(LogLevel level) const override { return level >= min_; }

  void Log(LogRecord record) override {
    // Info and Warn have asked Enabled already, but Log can also be called directly.
    if (record.level < min_) return;
    // Formatted before the lock is taken, so threads wait for each other only while writing.
    std::string line = formatLogLine(std::chrono::system_clock::now(), record);
    std::lock_guard lock(mu_);  // whole lines only, never interleaved
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
  const LogLevel min_;
};

}  // namespace

std::shared_ptr<Logger> DiscardLogger() {
  static const std::shared_ptr<Logger> discard = std::make_shared<Discard>();
  return discard;
}

std::shared_ptr<Logger> TextLogger(std::ostream& out, LogLevel min) {
  return std::make_shared<Text>(out, min);
}

std::shared_ptr<Logger> DefaultLogger() {
  // Sharing one object also shares its mutex; another TextLogger on the same stream would lock its
  // own.
  static const std::shared_ptr<Logger> def = TextLogger(std::cerr);
  return def;
}

}  // namespace korvel::base
