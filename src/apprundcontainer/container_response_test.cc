/*
 * Checks the capped read against fixed bodies around the cap, a source that never ends and a
 * source that fails at once. The last two use hand-written readers, one to count the bytes asked
 * for and one to inject an error.
 */
#include "apprundcontainer/container_response.h"

#include <gtest/gtest.h>

#include "apprundcontainer/errors.h"

namespace korvel::apprundcontainer {
namespace {

using base::Error;

TEST(ReadContainerResponse, CapCases) {
  struct Case {
    std::string body;
    int64_t cap;
    std::string want_err;  // empty: success with the whole body
  };
  const Case cases[] = {
      {"hello", 5, ""},
      {"", 5, ""},
      {"hello!", 5,
       "apprund: container response exceeded the container-path response cap: response reached "
       "at least 6 bytes, exceeding the 5-byte cap (APPRUNTIME_CONTAINER_RESPONSE_MAX_BYTES)"},
      {"x", 0, "apprund: container response cap must be a positive number of bytes, got 0"},
      {"x", -3, "apprund: container response cap must be a positive number of bytes, got -3"},
  };
  for (const Case& tc : cases) {
    // Starts non-empty so that a leftover would show: the empty body must give "" and not "stale".
    std::string out = "stale";
    Error err = ReadContainerResponse(StringReader(tc.body), tc.cap, &out);
    SCOPED_TRACE(tc.body + " cap " + std::to_string(tc.cap));
    if (tc.want_err.empty()) {
      ASSERT_TRUE(err.ok()) << err.message();
      EXPECT_EQ(out, tc.body);
    } else {
      EXPECT_EQ(err.message(), tc.want_err);
      // A cap of zero or less is a bad argument, not an overrun, so it must not match the overrun
      // error.
      EXPECT_EQ(Is(err, ErrContainerResponseExceeded), tc.cap > 0);
    }
  }
}

TEST(ReadContainerResponse, NeverAsksForMoreThanCapPlusOne) {
  size_t asked = 0;
  ByteReader endless = [&](char* buf, size_t n, size_t* got) {
    // Adds up what is asked for, not what the read keeps.
    asked += n;
    std::fill(buf, buf + n, 'z');
    *got = n;
    return Error();
  };
  std::string out;
  Error err = ReadContainerResponse(endless, 100000, &out);
  EXPECT_TRUE(Is(err, ErrContainerResponseExceeded));
  // Three full 32768-byte chunks make 98304, and the last request is cut to the remaining 1697.
  EXPECT_EQ(asked, 100001u);
}

TEST(ReadContainerResponse, ReaderErrorIsWrapped) {
  const Error broken = base::NewError("unexpected EOF");
  // Leaves *got untouched, which works because the error is looked at before the count.
  ByteReader r = [&](char*, size_t, size_t*) { return broken; };
  std::string out;
  Error err = ReadContainerResponse(r, 10, &out);
  EXPECT_EQ(err.message(), "apprund: read container response body: unexpected EOF");
  EXPECT_TRUE(Is(err, broken));
}

}  // namespace
}  // namespace korvel::apprundcontainer
