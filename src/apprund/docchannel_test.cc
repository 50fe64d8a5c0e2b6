/*
 * Exercises both directions of document transfer through the proxy: a read-back that streams an
 * upstream answer into a file under the file-scope root, and a write leg that merges a file into
 * the request's params as base64. Scoped owns a temporary directory and a proxy rooted in it;
 * ReadBackFixture adds a platform with a scripted answer, AttachFixture a file to attach. Whole
 * exchanges run through handleRequest on a testLoop, and the checks then look at the Response, the
 * directory and what the platform received. Read-back failures put old contents at the target
 * first, so a partial write or a leftover temporary file shows.
 */
#include "apprund/docchannel.h"
#include "apprund/docchannel_internal.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "apprund/forward.h"
#include "apprund/serve_local.h"
#include "apprund/test_loop.h"
#include "base/base64.h"
#include "testing/recording_logger.h"
#include "testing/stand_in_platform.h"
#include "testing/temp_dir.h"

namespace korvel::apprund {
namespace {

using namespace std::chrono_literals;
using brokeruds::Request;
using brokeruds::Response;
using testing::Answer;
using testing::AttrText;
using testing::ReadFile;
using testing::RecordingLogger;
using testing::StandInPlatform;
using testing::TempDir;
using testing::WriteFile;

// 25 * 1024 * 1024 bytes. Both legs accept exactly this size and refuse one byte more.
constexpr int64_t kCeiling = 26214400;

// Resolves symlinks because the proxy hands back resolved paths: with a temporary directory
// reached through a link, the expected pinnedDir and fullPath would not match. Returns p unchanged
// when it cannot be resolved.
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Includes names that start with a dot, which the read-back's temporary files do. A directory that
// cannot be opened gives the same empty list as an empty one.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.push_back(n);
    ::closedir(d);
  }
  // readdir promises no order; sorting lets callers compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// A proxy with a file-scope root, as a host that dispatches exchanges
// builds it; the development session never sets one.
struct Scoped {
  // Must stay ahead of root, whose initialiser reads it. Members are destroyed in reverse order,
  // so the directory also outlasts the proxy.
  TempDir dir;
  std::string root = realPath(dir.path());
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  proxy p;

  // Runs one exchange to its end on a loop of its own, so a test can look at files and logs as
  // soon as this returns.
  Response handle(const Request& r) const {
    testLoop loop(p);
    return loop.run(handleRequest(loop.env(), r));
  }

  // The default URL serves tests that make no upstream call or, like ReadBackFixture, assign
  // upstreamBaseURL afterwards.
  explicit Scoped(std::string baseURL = "http://127.0.0.1:9") {
    ServeLocalOptions opts;
    opts.log = log;
    opts.upstreamBaseURL = std::move(baseURL);
    // Two separate credentials: the request's AuthToken carries "peer", while the call to the
    // platform carries "Bearer tap".
    opts.tapCredential = "tap";
    opts.authToken = "peer";
    p = *newProxy(opts);
    p.fileScopeRoot = root;
  }

  // A query goes upstream as POST /v1/query, whatever its params, so that is the path the platform
  // has to answer.
  Request query(std::string params) const {
    Request r;
    r.Kind = "action";
    r.Verb = "query";
    r.Action = "read";
    r.AuthToken = "peer";
    r.ParamsJSON = std::move(params);
    return r;
  }
  // The target is pasted into the JSON unescaped, so it must hold no quotes or backslashes. docId
  // is there to show that the other params still reach the platform.
  Request readBack(std::string_view target) const {
    return query(R"({"verb":"read_document_bytes","targetPath":")" + root + "/" +
                 std::string(target) + R"(","docId":"d-1"})");
  }
};

// There are three results: neither output set (not a read-back), read set (accepted), or refusal
// set (a read-back with a bad target).
TEST(PrepareDocumentBytesRead, RecognisesOnlyReadBackParams) {
  Scoped s;
  std::optional<documentBytesRead> read;
  std::optional<Response> refusal;
  // The verb's value is matched with its letter case, and a targetPath that is not a string makes
  // the params no read-back at all rather than a refused one.
  for (std::string params : {"", "null", "[1]", R"("read_document_bytes")", R"({"verb":"list"})",
                             R"({"verb":"READ_DOCUMENT_BYTES"})", R"({"verb":7})",
                             R"({"verb":"read_document_bytes","targetPath":5})"}) {
    prepareDocumentBytesRead(s.p, params, &read, &refusal);
    EXPECT_FALSE(read.has_value()) << params;
    EXPECT_FALSE(refusal.has_value()) << params;
  }

  // Keys in any letter case; the verb spelled with an escape.
  for (std::string verb :
       {R"("VERB":"read_document_bytes")", R"("verb":"read\u005fdocument_bytes")"}) {
    // Without the reset, the value from the first spelling would let the second pass even if it
    // were not recognised.
    read.reset();
    prepareDocumentBytesRead(
        s.p, "{" + verb + R"(,"targetpath":")" + s.dir.Join("out.bin") + "\"}", &read, &refusal);
    ASSERT_TRUE(read.has_value()) << verb;
    EXPECT_FALSE(refusal.has_value());
    EXPECT_EQ(read->pinnedDir, s.root);
    // out.bin does not exist yet: a target needs only an existing parent directory. The missing/
    // case below shows the refusal when the parent is absent.
    EXPECT_EQ(read->fullPath, s.root + "/out.bin");
  }

  struct Case {
    std::string target, wantPrefix, wantInside;
  };
  // The root itself is refused with the same message as a path outside it.
  for (const Case& c : std::vector<Case>{
           {"/etc/passwd", "apprund: brokeruds: request OutPath is outside the allowed directory",
            ""},
           {s.root, "apprund: brokeruds: request OutPath is outside the allowed directory", ""},
           {s.root + "/missing/out.bin", "apprund: ", "no such file or directory"},
       }) {
    // On the first turn read still holds the target accepted above, so the check that it is empty
    // also shows that a refusal clears it.
    prepareDocumentBytesRead(
        s.p, R"({"verb":"read_document_bytes","targetPath":")" + c.target + "\"}", &read,
        &refusal);
    EXPECT_FALSE(read.has_value()) << c.target;
    ASSERT_TRUE(refusal.has_value()) << c.target;
    EXPECT_TRUE(refusal->Error.starts_with(c.wantPrefix)) << refusal->Error;
    // An empty wantInside is found at position 0, so those cases test the prefix alone.
    EXPECT_NE(refusal->Error.find(c.wantInside), std::string::npos) << refusal->Error;
    EXPECT_EQ(refusal->Outcome, "");
  }
}

TEST(ParseDocumentTotalBytes, SignDigitsAndRange) {
  struct Case {
    std::string_view value;
    std::optional<int64_t> want;
    std::string_view error;  // when refused
  };
  // Both ends of int64_t are accepted and the next value beyond each is out of range. INT64_MIN
  // needs its own case because its magnitude is one more than INT64_MAX, so it cannot be parsed as
  // a positive number and then negated.
  const Case cases[] = {
      {"0", 0, ""},
      {"1048576", 1048576, ""},
      {"+7", 7, ""},
      {"-0", 0, ""},
      {"-12", -12, ""},  // stated as given; nothing compares it
      {"007", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", std::nullopt, "parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", std::nullopt,
       "parsing \"-9223372036854775809\": value out of range"},
      {"99999999999999999999999", std::nullopt,
       "parsing \"99999999999999999999999\": value out of range"},
      {"", std::nullopt, "parsing \"\": invalid syntax"},
      {"+", std::nullopt, "parsing \"+\": invalid syntax"},
      {"--1", std::nullopt, "parsing \"--1\": invalid syntax"},
      {" 5", std::nullopt, "parsing \" 5\": invalid syntax"},
      {"5 ", std::nullopt, "parsing \"5 \": invalid syntax"},
      {"1e3", std::nullopt, "parsing \"1e3\": invalid syntax"},
      {"0x10", std::nullopt, "parsing \"0x10\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value));
    // No case parses to 42, so a write to the output on a refused value would show.
    int64_t got = 42;
    base::Error err = parseDocumentTotalBytes(c.value, &got);
    if (c.want) {
      EXPECT_TRUE(err.ok()) << err.message();
      EXPECT_EQ(got, *c.want);
    } else {
      EXPECT_EQ(err.message(), c.error);
      EXPECT_EQ(got, 42) << "untouched on error";
    }
  }
}

TEST(StripTargetPath, DropsOnlyTheExactKeyAndSortsTheRest) {
  std::string out;
  ASSERT_TRUE(stripTargetPath(R"({"verb":"read_document_bytes", "targetPath":"/x",)"
                              R"( "TargetPath":"kept", "b": [1, 2], "a":"<&>", "b":{"c" : null}})",
                              &out)
                  .ok());
  EXPECT_EQ(out, R"({"TargetPath":"kept","a":"\u003c\u0026\u003e","b":{"c":null},)"
                 R"("verb":"read_document_bytes"})");
  // Empty text is an error here, whereas attachResultFile takes empty params as an empty object.
  EXPECT_FALSE(stripTargetPath("[1]", &out).ok());
  EXPECT_FALSE(stripTargetPath("", &out).ok());
}

// A read-back served by the stand-in platform, through handleRequest.
struct ReadBackFixture : Scoped {
  StandInPlatform platform;
  // The platform is constructed after the Scoped base, so its address cannot be passed to Scoped's
  // constructor and is assigned here.
  ReadBackFixture() : Scoped() { p.upstreamBaseURL = platform.base_url(); }

  // The answer has to be registered before the exchange starts, since handle returns only when the
  // exchange is over.
  Response run(std::string_view target, Answer answer) {
    platform.On("POST", "/v1/query", std::move(answer));
    return handle(readBack(target));
  }
};

// Builds a complete, consistent answer that failure cases then spoil. The header order matters to
// them: they erase the first entry (the mime type) and overwrite entry 1 (the total).
Answer document(std::string body, std::string mime = "application/pdf") {
  Answer a;
  a.status = 200;
  a.headers = {{"X-Document-Mime", mime},
               {"X-Document-Total-Bytes", std::to_string(body.size())},
               {"X-Document-Ref", "ref-1"},
               {"X-Document-Source-Id", "src-1"}};
  a.body = std::move(body);
  return a;
}

TEST(ReadBack, CommitsTheDocumentAndAnswersWithAResultFrame) {
  ReadBackFixture f;
  // An existing file shows that a successful read-back replaces the target's contents.
  WriteFile(f.dir.Join("out.txt"), "old contents");
  Answer a;
  a.status = 200;
  // The summary gives the mime type in lower case without its parameters. The ref and source-id
  // headers are left out on purpose and come back as empty strings.
  a.headers = {{"X-Document-Mime", "Text/Plain; charset=utf-8"},
               {"X-Document-Total-Bytes", "99"}};  // not compared with what arrived
  a.body = "hello world";
  Response r = f.run("out.txt", a);
  EXPECT_EQ(r.Outcome, "ok");
  EXPECT_EQ(r.Error, "");
  // bytesWritten counts what arrived, the 11 bytes of "hello world", while totalBytes repeats the
  // header's 99.
  EXPECT_EQ(r.Summary,
            R"({"bytesWritten":11,"mime":"text/plain","ref":"","sourceId":"","totalBytes":99})");
  EXPECT_EQ(ReadFile(f.dir.Join("out.txt")), "hello world");
  // Only the target remains, so the temporary file was renamed or removed.
  EXPECT_EQ(listDir(f.dir.path()), std::vector<std::string>{"out.txt"});
  struct stat st;
  ASSERT_EQ(::stat(f.dir.Join("out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto got = f.platform.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/v1/query");
  // targetPath is stripped before the call, so the local path never reaches the platform; the
  // remaining keys are sorted.
  EXPECT_EQ(got[0].body, R"({"docId":"d-1","verb":"read_document_bytes"})");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer tap");
}

TEST(ReadBack, CeilingIsTwentyFiveMebibytesExactly) {
  {
    ReadBackFixture f;
    Response r = f.run("big.bin", document(std::string(kCeiling, 'd')));
    EXPECT_EQ(r.Outcome, "ok") << r.Error;
    EXPECT_EQ(r.Summary, R"({"bytesWritten":26214400,"mime":"application/pdf","ref":"ref-1",)"
                         R"("sourceId":"src-1","totalBytes":26214400})");
    struct stat st;
    ASSERT_EQ(::stat(f.dir.Join("big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kCeiling);
  }
  ReadBackFixture f;
  WriteFile(f.dir.Join("big.bin"), "previous");
  // One byte over the ceiling, 26214401, has to leave the old file in place.
  Response r = f.run("big.bin", document(std::string(kCeiling + 1, 'd')));
  // Comparing the whole Response shows that the caller gets just the general refusal; the byte
  // counts appear only in the log record checked below.
  Response want;
  want.Outcome = "document_not_readable";
  want.Error = "this document is not readable under your profile";
  EXPECT_EQ(r, want);
  EXPECT_EQ(ReadFile(f.dir.Join("big.bin")), "previous");
  EXPECT_EQ(listDir(f.dir.path()), std::vector<std::string>{"big.bin"});
  auto recs = f.log->WithMessage("apprund: udsproxy upstream call failed");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(AttrText(recs[0], "error"),
            "apprund: streamed 26214401 bytes exceeds the 26214400 byte read-back ceiling: "
            "apprund: upstream response exceeded max size (brokeruds: result exceeds the "
            "published payload ceiling)");
}

TEST(ReadBack, FailuresLeaveNoTraceAndTheTargetUntouched) {
  struct Case {
    const char* name;
    Answer answer;
    std::string wantErrorPrefix;
  };
  Answer noMime = document("streamed bytes");
  // Removes X-Document-Mime, the first header that document() sets.
  noMime.headers.erase(noMime.headers.begin());
  Answer badTotal = document("streamed bytes");
  // 14 is the right length of "streamed bytes"; the trailing text alone makes the value invalid.
  badTotal.headers[1].second = "14 bytes";
  Answer badMime = document("streamed bytes", "text/plain; charset");
  Answer brokenOff = document("only part");
  // Promises 1000 bytes but sends the 9 of "only part", so the stream ends early although the
  // headers are good.
  brokenOff.content_length = 1000;
  std::vector<Case> cases = {
      {"missing mime header", noMime,
       "apprund: upstream call failed: apprund: upstream document mime header: mime: no media "
       "type"},
      {"malformed mime header", badMime,
       "apprund: upstream call failed: apprund: upstream document mime header: mime: invalid "
       "media parameter"},
      {"malformed total bytes", badTotal,
       "apprund: upstream call failed: apprund: upstream document total-bytes header: parsing "
       "\"14 bytes\": invalid syntax"},
      {"body breaks off", brokenOff,
       "apprund: upstream call failed: apprund: stream document bytes: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory and platform per case, so one case's leftovers cannot affect the next.
    ReadBackFixture f;
    WriteFile(f.dir.Join("doc.txt"), "previous");
    Response r = f.run("doc.txt", c.answer);
    // These failures carry only an error text; the outcome stays empty, unlike the refusal for an
    // oversized document.
    EXPECT_EQ(r.Outcome, "");
    EXPECT_TRUE(r.Error.starts_with(c.wantErrorPrefix)) << r.Error;
    EXPECT_EQ(ReadFile(f.dir.Join("doc.txt")), "previous");
    EXPECT_EQ(listDir(f.dir.path()), std::vector<std::string>{"doc.txt"});
  }
}

TEST(ReadBack, PlatformRefusalIsRelayedAndCreatesNoFile) {
  ReadBackFixture f;
  Response r = f.run("doc.txt", {.status = 404,
                                 .body = R"({"code":"document_not_readable","message":"no"})"});
  // The platform's code becomes the outcome and its message the error text.
  EXPECT_EQ(r.Outcome, "document_not_readable");
  EXPECT_EQ(r.Error, "no");
  EXPECT_TRUE(listDir(f.dir.path()).empty());

  // A long error body is cut at 1,048,577 bytes without an error.
  int status = 0;
  std::string out;
  f.platform.On("POST", "/v1/query", {.status = 500, .body = std::string(2000000, 'e')});
  // Calls the streaming step directly, because the raw status and the length of the cut body are
  // what is checked here.
  documentBytesRead read{f.root, f.root + "/doc.txt"};
  testLoop loop(f.p);
  // An error status is not an error of the call: it returns ok and hands back 500 and the body.
  // 1048577 is 1024 * 1024 + 1.
  ASSERT_TRUE(loop.run(callUpstreamDocumentBytes(loop.env(), "tap", "/v1/query", read, "{}",
                                                 &status, &out))
                  .ok());
  EXPECT_EQ(status, 500);
  EXPECT_EQ(out.size(), 1048577u);
  EXPECT_TRUE(listDir(f.dir.path()).empty());
}

// Answers one request with its headers and part of the body, then holds the
// connection open until the client goes away, the server is destroyed or
// ten seconds have passed.
class StallingPlatform {
 public:
  // Binds to port 0, so the kernel picks a free port and getsockname tells which. The socket is
  // listening and the stop pipe is open before the thread starts, because serve() uses both at
  // once.
  StallingPlatform() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(lfd_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    EXPECT_EQ(::pipe(stop_), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // Nothing is ever written to the pipe: closing its write end raises POLLHUP on the read end,
  // which wakes either poll in serve().
  ~StallingPlatform() {
    ::close(stop_[1]);
    // The thread may already have been joined by clientHungUp(). The descriptors it polls are
    // closed only after the join.
    if (thread_.joinable()) thread_.join();
    ::close(stop_[0]);
    ::close(lfd_);
  }
  const std::string& url() const { return url_; }
  // Waits until the platform has let go of the connection; whether that was
  // because the client closed it.
  bool clientHungUp() {
    // The join also makes the plain bool hungUp_ readable without a lock. A second call would join
    // a finished thread and throw, so call this once.
    thread_.join();
    return hungUp_;
  }

 private:
  void serve() {
    pollfd pa[2] = {{lfd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // Returns without serving when nobody connects within ten seconds or the stop pipe closes
    // first.
    if (::poll(pa, 2, 10000) <= 0 || !(pa[0].revents & POLLIN)) return;
    int c = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string got;
    char buf[4096];
    // Stops at the end of the request's headers; body bytes that come later are drained by the
    // loop below.
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    // Promises 100000 bytes and sends 1000, which leaves the client waiting in the middle of the
    // body.
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nX-Document-Mime: text/plain\r\n"
        "X-Document-Total-Bytes: 100000\r\n\r\n" +
        std::string(1000, 'p');
    // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a SIGPIPE
    // that would end the test program.
    EXPECT_EQ(::send(c, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    pollfd pc[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {  // until the client hangs up or the test ends
      if (::poll(pc, 2, 10000) <= 0 || (pc[1].revents & POLLIN) || (pc[1].revents & POLLHUP))
        break;
      // Zero or a negative result means the client closed or reset the connection; a positive one
      // is the rest of its request, which is discarded.
      if (pc[0].revents && ::read(c, buf, sizeof buf) <= 0) {
        hungUp_ = true;
        break;
      }
    }
    ::close(c);
  }

  int lfd_ = -1;
  int stop_[2] = {-1, -1};
  std::string url_;
  // Written by the thread and read only after it has been joined.
  bool hungUp_ = false;
  std::thread thread_;
};

TEST(ReadBack, CancellationMidStreamRemovesTheTemporaryFile) {
  StallingPlatform platform;
  Scoped s(platform.url());
  // Cancelled once the temporary file exists, as the end of serving does.
  bool sawTemp = false;
  testLoop loop(s.p);
  // The callback is the cancel condition: the exchange is left alone until it returns true. The |=
  // keeps sawTemp set after a sighting, even once the file is gone.
  Response r = loop.run(handleRequest(loop.env(), s.readBack("doc.txt")), [&] {
    for (const auto& n : listDir(s.dir.path())) sawTemp |= n.starts_with(".orlith-docread-");
    return sawTemp;
  });
  // Without this, the empty directory below could just mean that no temporary file had ever been
  // created.
  EXPECT_TRUE(sawTemp);
  EXPECT_TRUE(r.Error.starts_with("apprund: upstream call failed: apprund: stream document "
                                  "bytes: "))
      << r.Error;
  EXPECT_TRUE(listDir(s.dir.path()).empty());
  // loop and s are still alive here, so a closed connection is due to the cancellation and not to
  // their destruction.
  EXPECT_TRUE(platform.clientHungUp()) << "the cancelled call's connection stayed open";
}

// The write leg.

struct AttachFixture : Scoped {
  std::string file = dir.Join("result.bin");
  // Returns nullopt when the file was merged into *merged, or the Response that refuses the
  // request.
  std::optional<Response> attach(std::string_view params, std::string* merged) {
    return attachResultFile(p, file, params, merged);
  }
};

TEST(AttachResultFile, MergesTheFileIntoTheParams) {
  AttachFixture f;
  WriteFile(f.file, "hi");
  struct Case {
    std::string params, want;
  };
  // "hi" encodes to aGk=. Empty and null params count as an empty object, and a file_bytes the
  // caller supplied is overwritten by the file's.
  for (const Case& c : std::vector<Case>{
           {"", R"({"file_bytes":"aGk="})"},
           {"null", R"({"file_bytes":"aGk="})"},
           {"{}", R"({"file_bytes":"aGk="})"},
           {R"({"z": 1, "file_bytes": "old", "a": {"b" : "<x>"}})",
            R"({"a":{"b":"\u003cx\u003e"},"file_bytes":"aGk=","z":1})"},
       }) {
    std::string merged;
    EXPECT_FALSE(f.attach(c.params, &merged).has_value()) << c.params;
    EXPECT_EQ(merged, c.want) << c.params;
  }
  std::string merged;
  auto refused = f.attach("[1]", &merged);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Outcome, "");
  EXPECT_TRUE(refused->Error.starts_with("apprund: unmarshal params for result-file attach: "))
      << refused->Error;

  // An empty file is attached as an empty string, not refused.
  WriteFile(f.file, "");
  EXPECT_FALSE(f.attach("", &merged).has_value());
  EXPECT_EQ(merged, R"({"file_bytes":""})");
}

TEST(AttachResultFile, CeilingIsCheckedOnDiskBeforeReading) {
  AttachFixture f;
  WriteFile(f.file, "");
  // truncate extends the empty file with zero bytes, so a file of the full ceiling size needs no
  // buffer in the test.
  ASSERT_EQ(::truncate(f.file.c_str(), kCeiling), 0);
  std::string merged;
  ASSERT_FALSE(f.attach(R"({"k":1})", &merged).has_value());
  // Base64 turns each started group of 3 bytes into 4 characters: (26214400 + 2) / 3 = 8738134
  // groups, 34952536 characters. Zero bytes encode as "A".
  const size_t b64 = (kCeiling + 2) / 3 * 4;
  EXPECT_EQ(merged.size(), std::string(R"({"file_bytes":"","k":1})").size() + b64);
  EXPECT_TRUE(merged.starts_with(R"({"file_bytes":"AAAA)"));
  EXPECT_TRUE(f.log->Records().empty());

  ASSERT_EQ(::truncate(f.file.c_str(), kCeiling + 1), 0);
  auto refused = f.attach(R"({"k":1})", &merged);
  ASSERT_TRUE(refused.has_value());
  // Unlike an oversized read-back, this outcome names the cause and the error text tells the
  // caller both sizes.
  EXPECT_EQ(refused->Outcome, "result_too_large");
  EXPECT_EQ(refused->Error,
            "brokeruds: result size 26214401 bytes exceeds the published payload ceiling of "
            "26214400 bytes");
  auto recs = f.log->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, base::LogLevel::kWarn);
  EXPECT_EQ(recs[0].message, "apprund: udsproxy refused oversized write-leg result");
  ASSERT_EQ(recs[0].attrs.size(), 2u);
  EXPECT_EQ(recs[0].attrs[0].key, "size_bytes");
  EXPECT_EQ(AttrText(recs[0], "size_bytes"), "26214401");
  EXPECT_EQ(recs[0].attrs[1].key, "limit_bytes");
  EXPECT_EQ(AttrText(recs[0], "limit_bytes"), "26214400");
}

TEST(AttachResultFile, RefusesPathsOutsideTheScopeAndMissingFiles) {
  AttachFixture f;
  std::string merged;
  WriteFile(f.file, "x");
  TempDir other;
  WriteFile(other.Join("secret"), "s");
  // The link lies inside the scope but points out of it, so a check on the path's text alone would
  // let it through.
  ASSERT_EQ(::symlink(other.Join("secret").c_str(), f.dir.Join("link").c_str()), 0);

  struct Case {
    std::string root, path, wantPrefix, wantInside;
  };
  for (const Case& c : std::vector<Case>{
           {f.root, other.Join("secret"),
            "apprund: brokeruds: request OutPath is outside the allowed directory", ""},
           {f.root, f.dir.Join("link"),
            "apprund: brokeruds: request OutPath is outside the allowed directory", ""},
           {f.root, f.dir.Join("none"), "apprund: ", "no such file or directory"},
           {"", f.dir.Join("none"), "apprund: ", "no such file or directory"},
       }) {
    f.p.fileScopeRoot = c.root;
    // Calls the function directly, since the fixture's attach() is tied to its own file.
    auto refused = attachResultFile(f.p, c.path, "{}", &merged);
    ASSERT_TRUE(refused.has_value()) << c.path;
    EXPECT_EQ(refused->Outcome, "");
    EXPECT_TRUE(refused->Error.starts_with(c.wantPrefix)) << refused->Error;
    EXPECT_NE(refused->Error.find(c.wantInside), std::string::npos) << refused->Error;
  }
  // Without a root (the development session) any path is opened as given.
  f.p.fileScopeRoot = "";
  EXPECT_FALSE(attachResultFile(f.p, other.Join("secret"), "", &merged).has_value());
  EXPECT_EQ(merged, R"({"file_bytes":"cw=="})");
}

TEST(AttachResultFile, ActionCallCarriesTheFileUpstream) {
  StandInPlatform platform;
  platform.On("POST", "/v1/actions/export", {.status = 200, .body = R"({"ok":1})"});
  AttachFixture f;
  f.p.upstreamBaseURL = platform.base_url();
  // With no root set, the file is opened as given, as in the development session.
  f.p.fileScopeRoot = "";
  WriteFile(f.file, "result bytes");
  Request r;
  r.Kind = "action";
  r.Verb = "action";
  r.Action = "export";
  r.AuthToken = "peer";
  // On this leg OutPath names a file that the proxy reads, not one it writes.
  r.OutPath = f.file;
  r.ParamsJSON = R"({"format":"csv"})";
  EXPECT_EQ(f.handle(r).Outcome, "ok");
  auto got = platform.Received();
  ASSERT_EQ(got.size(), 1u);
  // file_bytes sorts ahead of format in the merged params.
  EXPECT_EQ(got[0].body, R"({"file_bytes":")" + base::base64::Encode("result bytes") +
                             R"(","format":"csv"})");
  EXPECT_EQ(ReadFile(f.file), "result bytes");  // never changed by the proxy
}

}  // namespace
}  // namespace korvel::apprund
