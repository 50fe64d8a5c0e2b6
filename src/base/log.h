// Structured logging: a level, a fixed message and key/value attributes.
//
//   log.Warn("apprund: udsproxy upstream call failed",
//            {{"verb", req.verb}, {"status", 502}, {"error", err.message()}});
//
// Loggers are safe for concurrent use. DiscardLogger drops every record;
// TextLogger writes one line per record:
//   time=2026-12-15T02:43:53.123Z level=WARN msg="..." verb=action status=502
#ifndef KORVEL_BASE_LOG_H_
#define KORVEL_BASE_LOG_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvel::base {

enum class LogLevel { kDebug, kInfo, kWarn, kError };

struct LogAttr {
  LogAttr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogAttr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  LogAttr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  // Any integer type (int, int64_t, size_t, ...); stored as int64_t.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  LogAttr(std::string k, T v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  std::string key;
  std::variant<std::string, int64_t> value;
};

struct LogRecord {
  LogLevel level;
  std::string message;
  std::vector<LogAttr> attrs;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(LogRecord record) = 0;
  // Whether a record of `level` would be kept; Info and Warn build no
  // record otherwise.
  virtual bool Enabled(LogLevel level) const {
    (void)level;
    return true;
  }

  void Info(std::string_view msg, std::initializer_list<LogAttr> attrs = {});
  void Warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {});
};

std::shared_ptr<Logger> DiscardLogger();
// Writes to `out`, which must outlive the logger.
std::shared_ptr<Logger> TextLogger(std::ostream& out, LogLevel min = LogLevel::kInfo);
// The process default: a TextLogger on standard error.
std::shared_ptr<Logger> DefaultLogger();

}  // namespace korvel::base

#endif  // KORVEL_BASE_LOG_H_
