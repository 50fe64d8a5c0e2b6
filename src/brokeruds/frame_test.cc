/*
 * Tests framing, draining and the result size limit from the outside, mostly on a MemoryStream
 * whose input, read size and failures each test chooses. Its counters for consumed bytes and write
 * calls show where a call stopped, which matters as much as the error it returned: a frame read
 * too far or left half read would spoil the next one. Two tests use a real socket pair, for
 * timeouts and for a full exchange between two ends. Limits are tried at the last accepted value
 * and one above it.
 */
#include "brokeruds/frame.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/syserror.h"
#include "brokeruds/drain.h"
#include "brokeruds/fd_stream.h"
#include "brokeruds/limits.h"
#include "brokeruds/memory_stream.h"
#include "testing/eventually.h"

namespace korvel::brokeruds {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Built by hand, so that the expected bytes do not come from the code under test: 1048577 becomes
// 00 10 00 01.
std::string header(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
}
std::string frame(std::string_view body) {
  return header(static_cast<uint32_t>(body.size())) + std::string(body);
}

// A request body of exactly `size` bytes: {"verb":"action","args":"xxx..."}.
std::string requestBodyOfSize(size_t size) {
  const std::string open = R"({"verb":"action","args":")";
  const std::string close = R"("})";
  // The wrapper takes 25 + 2 bytes, so size must be at least 27; a smaller one would wrap around
  // in the unsigned subtraction.
  return open + std::string(size - open.size() - close.size(), 'x') + close;
}

TEST(ReadRequest, ServesBodyOfExactlyMaxFrameBytesEvenInSmallReads) {
  const std::string body = requestBodyOfSize(MaxFrameBytes);
  // Pins the limit as a number, so that changing the constant has to change this test too.
  ASSERT_EQ(body.size(), 1048576u);
  MemoryStream in(frame(body) + "after");
  // At 7000 bytes a read, the body needs at least 150 reads.
  in.set_max_read(7000);  // many short reads must still assemble the frame
  Request req;
  ASSERT_TRUE(ReadRequest(in, &req).ok());
  EXPECT_EQ(req.Verb, "action");
  // Offset 24 is the opening quote of the args value. The length leaves out the 24 bytes before it
  // and the final brace.
  EXPECT_EQ(req.Args, body.substr(24, body.size() - 25));  // the raw string, quotes included
  EXPECT_EQ(in.consumed(), 4 + body.size()) << "read past its own frame";
}

TEST(ReadRequest, OversizedHeaderReadsNothingMoreAndDrainThenAnswers) {
  // One byte over the frame limit, and a length well over it; both are under the drain limit, so
  // the drain below accepts them.
  for (uint32_t declared : {1048577u, 2000000u}) {
    SCOPED_TRACE(declared);
    MemoryStream conn(header(declared) + std::string(declared, 'z') + "NEXT");
    Request req;
    // A leftover value shows that the failed read empties the request, not merely leaves it alone.
    req.Verb = "stale";
    base::Error err = ReadRequest(conn, &req);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(req, Request());
    EXPECT_EQ(conn.consumed(), 4u);
    EXPECT_TRUE(base::Is(err, ErrFrameExceedsMax));
    // The pointer refers into err, so err has to live until the drain and the answer are done with
    // it.
    const auto* big = base::As<FrameTooLargeError>(err);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Declared, declared);
    const std::string text =
        "brokeruds: declared frame length " + std::to_string(declared) + " exceeds max 1048576";
    EXPECT_EQ(big->Text(), text);
    EXPECT_EQ(err.message(), text);

    ASSERT_TRUE(DrainOversizedFrame(conn, big).ok());
    EXPECT_EQ(conn.consumed(), 4u + declared) << "must stop just after the frame";

    Response resp;
    resp.Outcome = "frame_too_large";
    resp.Error = big->Text();
    ASSERT_TRUE(WriteResponse(conn, resp).ok());
    // The answer is a frame whose body has exactly these two keys.
    MemoryStream back(conn.written());
    // Parsed as plain JSON and not through ReadResponse, so that an extra key or a different key
    // order would show.
    std::string body;
    ASSERT_TRUE(readFrameBody(back, &body).ok());
    base::json::Value v;
    ASSERT_TRUE(base::json::Parse(body, &v).ok());
    ASSERT_EQ(v.members.size(), 2u);
    EXPECT_EQ(v.members[0].first, "outcome");
    EXPECT_EQ(v.members[0].second.text, "frame_too_large");
    EXPECT_EQ(v.members[1].first, "error");
    EXPECT_EQ(v.members[1].second.text, text);
  }
}

TEST(ReadRequest, FailsOnBodiesThatAreNotARequestObject) {
  // In order: nothing, only blanks, four values of another type, an object cut short, a second
  // value after the first, and a number where the verb's text belongs.
  const std::string cases[] = {"", "   ", "[]", "[{\"verb\":\"action\"}]", "\"verb\"", "1",
                               "{\"verb\":\"action\"", "{\"verb\":\"a\"} {}", "{\"verb\":7}"};
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    MemoryStream in(frame(body));
    Request req;
    base::Error err = ReadRequest(in, &req);
    ASSERT_FALSE(err.ok());
    EXPECT_THAT(err.message(), StartsWith("brokeruds: unmarshal: "));
    EXPECT_EQ(req, Request());
  }
}

TEST(ReadRequest, StreamEndingOrFailingEarlyWrapsTheCause) {
  const base::Error reset = base::SysError("read", ECONNRESET);
  struct Case {
    std::string input;
    size_t fail_at;  // SIZE_MAX: no injected failure
    std::string prefix;
    base::Error cause;
  };
  // An end before the first byte of a header or body is ErrEOF, and one partway through is
  // ErrUnexpectedEOF. The failure offsets count from the start of the stream: 2 falls inside the
  // header, 5 one byte into the body. The two zero bytes need an explicit length, as a plain
  // literal would end at the first.
  const Case cases[] = {
      {"", SIZE_MAX, "brokeruds: read header: ", ErrEOF},
      {std::string("\0\0", 2), SIZE_MAX, "brokeruds: read header: ", ErrUnexpectedEOF},
      {header(10), SIZE_MAX, "brokeruds: read body: ", ErrEOF},
      {header(10) + "{}", SIZE_MAX, "brokeruds: read body: ", ErrUnexpectedEOF},
      {header(10) + "{}", 2, "brokeruds: read header: ", reset},
      {header(10) + "{}", 5, "brokeruds: read body: ", reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + std::to_string(c.input.size()));
    MemoryStream in(c.input);
    // Failure is injected only where asked for; the other cases simply run out of input.
    if (c.fail_at != SIZE_MAX) in.FailReadAt(c.fail_at, c.cause);
    Request req;
    base::Error err = ReadRequest(in, &req);
    EXPECT_EQ(err.message(), c.prefix + c.cause.message());
    EXPECT_TRUE(base::Is(err, c.cause));
  }
}

// A zero-length frame is a frame: its four header bytes are read and
// nothing of the frame after it, and decoding its empty body fails.
TEST(ReadRequest, EmptyFrameEndsAtItsHeader) {
  MemoryStream in(header(0) + frame(R"({"verb":"action"})"));
  // Used for both reads, so the second also shows that a failed read leaves nothing behind to
  // disturb the next.
  Request req;
  base::Error err = ReadRequest(in, &req);
  EXPECT_THAT(err.message(), StartsWith("brokeruds: unmarshal: "));
  EXPECT_EQ(in.consumed(), 4u);
  ASSERT_TRUE(ReadRequest(in, &req).ok());
  EXPECT_EQ(req.Verb, "action");
}

// Records every SetReadDeadline call; optionally fails them.
class DeadlineMemoryStream : public MemoryStream, public DeadlineSetter {
 public:
  using MemoryStream::MemoryStream;
  base::Error SetReadDeadline(std::optional<base::Clock::time_point> d) override {
    // Recorded before failing, so a refused call is counted as well.
    calls.push_back(d);
    return fail;
  }
  std::vector<std::optional<base::Clock::time_point>> calls;
  // The default is success; a test assigns an error to make every later call fail.
  base::Error fail;
};

TEST(DrainOversizedFrame, LimitIsInclusiveAndRefusalReadsNothing) {
  {
    // Holds exactly the limit, so the drain must run to the last byte without meeting the end of
    // the stream.
    MemoryStream in(std::string(DrainLimitBytes, 'a'));
    FrameTooLargeError big(16777216);
    ASSERT_TRUE(DrainOversizedFrame(in, &big).ok());
    EXPECT_EQ(in.consumed(), 16777216u);
  }
  {
    // A hundred bytes are enough, because a refused drain must not read even one.
    DeadlineMemoryStream in(std::string(100, 'a'));
    FrameTooLargeError big(16777217);
    base::Error err = DrainOversizedFrame(in, &big);
    EXPECT_EQ(err.message(),
              "brokeruds: declared frame length 16777217 exceeds drain limit 16777216");
    EXPECT_EQ(in.consumed(), 0u);
    EXPECT_TRUE(in.calls.empty()) << "no deadline for a refused drain";
  }
  MemoryStream in("abc");
  EXPECT_EQ(DrainOversizedFrame(in, nullptr).message(),
            "brokeruds: DrainOversizedFrame requires a non-nil FrameTooLargeError");
  EXPECT_EQ(in.consumed(), 0u);
}

TEST(DrainOversizedFrame, SetsFiveSecondDeadlineAndClearsItOnEveryWayOut) {
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete);
    // The sender announces 2,000,000 bytes; a short one stops at 1,000,000.
    DeadlineMemoryStream in(std::string(complete ? 2000000 : 1000000, 'b'));
    FrameTooLargeError big(2000000);
    // The drain takes its own clock reading between these two, so its deadline must lie between
    // before + 5 s and after + 5 s. This needs no tolerance, however slow the machine.
    const auto before = base::Clock::now();
    base::Error err = DrainOversizedFrame(in, &big);
    const auto after = base::Clock::now();
    if (complete) {
      EXPECT_TRUE(err.ok()) << err.message();
    } else {
      // The drain loop calls Read directly and not ReadFull, so an end halfway through the body is
      // reported as plain EOF.
      EXPECT_EQ(err.message(), "brokeruds: drain oversized frame: EOF");
      EXPECT_TRUE(base::Is(err, ErrEOF));
    }
    // The first call sets the deadline and the second clears it, on success and on failure alike.
    ASSERT_EQ(in.calls.size(), 2u);
    ASSERT_TRUE(in.calls[0].has_value());
    EXPECT_GE(*in.calls[0], before + std::chrono::seconds(5));
    EXPECT_LE(*in.calls[0], after + std::chrono::seconds(5));
    EXPECT_FALSE(in.calls[1].has_value()) << "deadline not cleared";
  }
}

TEST(DrainOversizedFrame, FailingToSetDeadlineStopsBeforeReading) {
  DeadlineMemoryStream in(std::string(2000000, 'b'));
  // Assigned before the drain, whose first call on the stream is the one that sets the deadline.
  in.fail = base::NewError("set deadline refused");
  FrameTooLargeError big(2000000);
  base::Error err = DrainOversizedFrame(in, &big);
  EXPECT_EQ(err.message(), "brokeruds: set drain deadline: set deadline refused");
  EXPECT_TRUE(base::Is(err, in.fail));
  EXPECT_EQ(in.consumed(), 0u);
}

TEST(DrainOversizedFrame, RealSocketStalledSenderTimesOutThenDeadlineIsGone) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  FdStream conn(fds[0]);
  // Half of the 2000 bytes announced below. The other end stays open, so the drain has to wait for
  // the rest and does not see an end of stream.
  const std::string half(1000, 'c');
  ASSERT_EQ(::write(fds[1], half.data(), half.size()), 1000);
  FrameTooLargeError big(2000);
  // The short allowance keeps the test quick; the public call would wait the full five seconds.
  base::Error err = drainOversizedFrameWithin(conn, &big, std::chrono::milliseconds(100));
  EXPECT_TRUE(base::Is(err, ErrDeadline)) << err.message();
  EXPECT_THAT(err.message(), StartsWith("brokeruds: drain oversized frame: "));

  // With the deadline cleared, a read waits for bytes that come only once it
  // is asleep waiting for them (a deadline still set, long past, would fail
  // it at once instead).
  const pid_t reader = testing::ThisThreadId();
  // Writes from a second thread, because this one is about to block in ReadFull. It watches the
  // reader's thread id, taken before the thread starts, since inside the lambda the current thread
  // would be the writer.
  std::thread late([&] {
    EXPECT_TRUE(testing::Eventually([&] { return testing::IsBlocked(reader); }));
    (void)!::write(fds[1], "ok", 2);
  });
  char buf[2];
  base::Error read_err = ReadFull(conn, buf, 2);
  // Joined before the descriptors are closed, as the thread writes to fds[1].
  late.join();
  EXPECT_TRUE(read_err.ok()) << read_err.message();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(WriteResponse, HeaderAndBodyAreTwoWrites) {
  MemoryStream out;
  Response r;
  r.Outcome = "ok";
  ASSERT_TRUE(WriteResponse(out, r).ok());
  // A count of two pins the header and the body as separate writes; the content check below could
  // not tell them from one.
  EXPECT_EQ(out.write_calls(), 2u);
  EXPECT_EQ(out.written(), frame(R"({"outcome":"ok"})"));
}

TEST(WriteResponse, RefusesOversizeAndUnencodableWithNothingWritten) {
  // {"summary":"…","outcome":"ok"}: 27 bytes of wrapper around the summary.
  const size_t fits = MaxFrameBytes - 27;
  // The first length makes a body of exactly 1048576 bytes, the second one of 1048577.
  for (size_t summary_len : {fits, fits + 1}) {
    SCOPED_TRACE(summary_len);
    MemoryStream out;
    Response r;
    // Summary holds raw JSON, so its two quotes count towards summary_len and leave two fewer
    // letters.
    r.Summary = "\"" + std::string(summary_len - 2, 's') + "\"";
    r.Outcome = "ok";
    base::Error err = WriteResponse(out, r);
    if (summary_len == fits) {
      EXPECT_TRUE(err.ok()) << err.message();
      EXPECT_EQ(out.written().size(), 4 + MaxFrameBytes);
    } else {
      EXPECT_EQ(err.message(), "brokeruds: frame too large: 1048577 bytes (max 1048576)");
      EXPECT_EQ(out.write_calls(), 0u);
    }
  }
  MemoryStream out;
  Response bad;
  // Bare words are not a JSON value, so encoding fails before the size check or any write is
  // reached.
  bad.Summary = "not json";
  base::Error err = WriteResponse(out, bad);
  EXPECT_THAT(err.message(), StartsWith("brokeruds: marshal: "));
  EXPECT_EQ(out.write_calls(), 0u);
}

TEST(WriteResponse, WriteFailuresNameTheStep) {
  const base::Error pipe = base::SysError("write", EPIPE);
  // Write 0 carries the header and write 1 the body, so the index of the failing write decides
  // which prefix is expected.
  for (size_t nth : {0u, 1u}) {
    MemoryStream out;
    out.FailWrite(nth, pipe);
    Response r;
    r.Outcome = "ok";
    base::Error err = WriteResponse(out, r);
    EXPECT_EQ(err.message(), std::string(nth == 0 ? "brokeruds: write header: "
                                                  : "brokeruds: write body: ") +
                                 "write: broken pipe");
    EXPECT_TRUE(base::Is(err, pipe));
  }
}

TEST(Frames, RequestAndResponseRoundTripOverASocket) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  FdStream app(fds[0]), proxy(fds[1]);
  Request sent;
  sent.Kind = "action";
  sent.Verb = "action";
  sent.Action = "ns:do-it.beta";
  sent.ParamsJSON = R"({"q":[1,2,{"x":null}]})";
  sent.AuthToken = "tok";
  // Sends from its own thread, so a write that had to wait for room in the socket could not block
  // the read below that makes the room.
  std::thread writer([&] { EXPECT_TRUE(WriteRequest(app, sent).ok()); });
  Request got;
  ASSERT_TRUE(ReadRequest(proxy, &got).ok());
  // Joined before sent is compared and before the descriptors are closed, as the thread uses both.
  writer.join();
  EXPECT_EQ(got, sent);

  Response answer;
  answer.Outcome = "quota_limit_reached";
  answer.Error = "limit — reached";
  answer.Bound = 0;
  ASSERT_TRUE(WriteResponse(proxy, answer).ok());
  ::shutdown(fds[1], SHUT_WR);
  Response back;
  ASSERT_TRUE(ReadResponse(app, &back).ok());
  EXPECT_EQ(back, answer);
  // The proxy's sending side is shut down, so the app must now meet the end of the stream; a stray
  // byte after the frame would be read here instead.
  char extra;
  size_t got_n = 0;
  EXPECT_TRUE(base::Is(app.Read(&extra, 1, &got_n), ErrEOF)) << "nothing follows the answer";
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(ValidateResultSize, CeilingIsInclusive) {
  // 26214400 is 25 × 1048576, the largest size accepted.
  EXPECT_TRUE(ValidateResultSize(26214400).ok());
  base::Error err = ValidateResultSize(26214401);
  EXPECT_EQ(err.message(),
            "brokeruds: result size 26214401 bytes exceeds the published payload ceiling of "
            "26214400 bytes");
  EXPECT_TRUE(base::Is(err, ErrResultExceedsCeiling));
  // The typed error carries both numbers, so a caller need not parse them out of the message.
  const auto* p = base::As<ResultTooLargeError>(err);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Size, 26214401);
  EXPECT_EQ(p->Limit, 26214400);
}

}  // namespace
}  // namespace korvel::brokeruds
