/*
 * Checks the layout of log lines, level filtering, the two shared loggers and logging from many
 * threads. Layout tests pass a fixed time to formatLogLine and compare whole lines. Tests that go
 * through a logger get the current time, so they check the shape of the timestamp, cut it off and
 * compare the rest. Output on the real standard streams is caught by redirecting the descriptors,
 * which are put back before the result is read.
 */
#include "base/log.h"
#include "base/log_internal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace korvel::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 2026-12-15T02:43:53.123Z
const system_clock::time_point kWhen = system_clock::time_point(milliseconds(1797302633123));

// Returns the line after "time=<timestamp> ", or "" when the line does not
// start with a UTC timestamp with milliseconds.
std::string AfterTime(const std::string& line) {
  // A 'd' takes any one digit, and each other character has to match itself.
  const std::string pattern = "time=dddd-dd-ddTdd:dd:dd.dddZ ";
  if (line.size() < pattern.size()) return "";
  for (size_t i = 0; i < pattern.size(); ++i) {
    bool ok = pattern[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == pattern[i];
    if (!ok) return "";
  }
  return line.substr(pattern.size());
}

TEST(LogTest, LineLayout) {
  // The attribute values pass through different LogAttr constructors: text, int, int64_t and
  // size_t. A newline in a value comes out as an escape inside quotes, which keeps the record on
  // one line. Keys follow the same quoting rule as values, as "odd key" shows.
  const struct {
    LogRecord record;
    std::string want;
  } cases[] = {
      {{LogLevel::kInfo, "apprund: udsproxy call", {}},
       R"(time=2026-12-15T02:43:53.123Z level=INFO msg="apprund: udsproxy call")"
       "\n"},
      {{LogLevel::kWarn,
        "done",
        {{"verb", "action"}, {"status", 502}, {"duration_ms", int64_t{-7}},
         {"size_bytes", size_t{1048577}}}},
       "time=2026-12-15T02:43:53.123Z level=WARN msg=done verb=action status=502 "
       "duration_ms=-7 size_bytes=1048577\n"},
      // Values that need quotes: empty, blank, '=', '"', control, invalid
      // UTF-8, non-printable rune. Plain non-ASCII and backslashes do not.
      {{LogLevel::kError,
        "m",
        {{"a", ""}, {"b", "x y"}, {"c", "k=v"}, {"d", "say \"hi\""}, {"e", "l1\nl2"},
         {"f", "\xff"}, {"g", "\xe2\x80\xae"}, {"h", "caf\xc3\xa9—\\"}}},
       "time=2026-12-15T02:43:53.123Z level=ERROR msg=m a=\"\" b=\"x y\" c=\"k=v\" "
       "d=\"say \\\"hi\\\"\" e=\"l1\\nl2\" f=\"\\xff\" g=\"\\u202e\" h=café—\\\n"},
      {{LogLevel::kDebug, "", {{"odd key", "v"}}},
       "time=2026-12-15T02:43:53.123Z level=DEBUG msg=\"\" \"odd key\"=v\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLogLine(kWhen, c.record), c.want);
}

TEST(LogTest, TimeBeforeEpochKeepsMillisecondsPositive) {
  std::string line = formatLogLine(system_clock::time_point(milliseconds(-1)),
                                   {LogLevel::kInfo, "m", {}});
  // 29 characters are "time=" and the 24 of the timestamp.
  EXPECT_EQ(line.substr(0, 29), "time=1969-12-31T23:59:59.999Z");
}

TEST(LogTest, TextLoggerFiltersByLevel) {
  std::ostringstream out;
  auto log = TextLogger(out, LogLevel::kWarn);
  log->Info("quiet", {{"k", 1}});
  log->Warn("loud", {{"k", 2}});
  // Goes past the Enabled test in Warn, so here the filter inside Log itself decides.
  log->Log({LogLevel::kError, "louder", {}});
  std::istringstream in(out.str());
  std::vector<std::string> rest;
  for (std::string l; std::getline(in, l);) rest.push_back(AfterTime(l));
  EXPECT_EQ(rest, (std::vector<std::string>{"level=WARN msg=loud k=2", "level=ERROR msg=louder"}));
}

// What the process writes on descriptors 1 and 2 while it lives.
class CapturedOutput {
 public:
  CapturedOutput() {
    // Text buffered before the capture has to leave now, or it would end up in the temporary
    // files.
    std::cout.flush();
    std::cerr.flush();
    for (int fd : {1, 2}) {
      FILE* f = std::tmpfile();
      files_.push_back(f);
      // Keeps a duplicate of the original descriptor, which dup2 below would otherwise close for
      // good. Both vectors grow even when tmpfile fails, so that entry i always belongs to
      // descriptor i + 1.
      saved_.push_back(::dup(fd));
      if (f == nullptr) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        continue;
      }
      ::dup2(::fileno(f), fd);
    }
  }
  ~CapturedOutput() {
    // Covers a test that leaves without calling Take; after Take this does nothing.
    restore();
    for (FILE* f : files_)
      if (f != nullptr) std::fclose(f);
  }

  // Puts the descriptors back and returns {standard output, standard error}.
  std::pair<std::string, std::string> Take() {
    restore();
    std::string got[2];
    for (size_t i = 0; i < files_.size(); ++i) {
      if (files_[i] == nullptr) continue;
      // The redirected descriptor shares its file position with this FILE, so after the writes it
      // stands at the end.
      std::rewind(files_[i]);
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, files_[i])) > 0;) got[i].append(buf, n);
    }
    return {got[0], got[1]};
  }

 private:
  void restore() {
    // A second pass would work on saved descriptors that are already closed and whose numbers may
    // be in use again.
    if (restored_) return;
    restored_ = true;
    // Flushed while the descriptors still point at the files, so the last buffered text is
    // captured too.
    std::cout.flush();
    std::cerr.flush();
    for (size_t i = 0; i < saved_.size(); ++i) {
      ::dup2(saved_[i], static_cast<int>(i) + 1);
      ::close(saved_[i]);
    }
  }

  std::vector<FILE*> files_;
  std::vector<int> saved_;
  bool restored_ = false;
};

TEST(LogTest, DiscardPrintsNothingAndDefaultWritesToStandardError) {
  std::shared_ptr<Logger> discard = DiscardLogger(), def = DefaultLogger();
  CapturedOutput captured;
  discard->Warn("dropped", {{"k", "v"}});
  discard->Log({LogLevel::kError, "dropped too", {}});
  def->Log({LogLevel::kDebug, "below the default level", {}});
  def->Warn("kept", {{"k", "v"}});
  const auto [out, err] = captured.Take();
  EXPECT_EQ(out, "");
  // AfterTime cuts one timestamp only, so any second line on standard error would make the
  // comparison fail.
  EXPECT_EQ(AfterTime(err), "level=WARN msg=kept k=v\n") << err;
}

TEST(LogTest, ConcurrentLinesNeverInterleave) {
  std::ostringstream out;
  auto log = TextLogger(out);
  constexpr int kThreads = 8, kPer = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPer; ++i)
        log->Info("apprund: udsproxy tick", {{"thread", t}, {"i", i}, {"pad", std::string(64, 'x')}});
    });
  }
  // Joined before out is read: out.str() does not take the logger's mutex.
  for (auto& th : threads) th.join();
  const std::string head = "level=INFO msg=\"apprund: udsproxy tick\" thread=";
  const std::string tail = " pad=" + std::string(64, 'x');
  std::istringstream in(out.str());
  std::set<std::pair<int, int>> seen;
  for (std::string l; std::getline(in, l);) {
    std::string r = AfterTime(l);
    ASSERT_EQ(r.substr(0, head.size()), head) << l;
    // Comes before the tail check, where the unsigned subtraction would wrap for a line that is
    // too short.
    ASSERT_GE(r.size(), head.size() + tail.size()) << l;
    ASSERT_EQ(r.substr(r.size() - tail.size()), tail) << l;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(r.c_str() + head.size(), "%d i=%d", &t, &i), 2) << l;
    seen.insert({t, i});
  }
  // Each thread and tick pair is distinct, so a lost line leaves fewer than 8 * 200 = 1600
  // entries.
  EXPECT_EQ(seen.size(), size_t{kThreads * kPer});
}

}  // namespace
}  // namespace korvel::base
