/*
 * Checks error values through their public functions: text, identity, wrapping and payload lookup.
 * The tests build small trees of errors and ask Is and As what they can reach, with two shared
 * sentinels as search targets. Two payload types are there to be found by type, and a third claims
 * a sentinel through Matches.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace korvel::base {
namespace {

const Error ErrSentinel = NewError("brokeruds: frame exceeds max size");
const Error ErrOther = NewError("other");

struct SizePayload : ErrorPayload {
  explicit SizePayload(int n) : size(n) {}
  int size;
};
struct NamePayload : ErrorPayload {
  std::string name = "n";
};
// Claims to be ErrOther without wrapping it.
struct ClaimsOther : ErrorPayload {
  bool Matches(const Error& target) const override { return target.SameAs(ErrOther); }
};

TEST(ErrorTest, OkAndMessages) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
  EXPECT_EQ(ok.ToString(), "ok");
  Error e = Errorf("read {} of {}", 3, "header");
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.ToString(), "read 3 of header");
  EXPECT_EQ(fmt::format("x: {}", e), "x: read 3 of header");
}

TEST(ErrorTest, IsComparesIdentityNotText) {
  // A second NewError call allocates its own node, so equal text does not make the two errors the
  // same.
  Error same_text = NewError("brokeruds: frame exceeds max size");
  EXPECT_FALSE(Is(same_text, ErrSentinel));
  EXPECT_FALSE(same_text.SameAs(ErrSentinel));
  Error copy = ErrSentinel;
  EXPECT_TRUE(copy.SameAs(ErrSentinel));
  EXPECT_TRUE(Is(copy, ErrSentinel));
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(ErrSentinel, Error()));
  EXPECT_FALSE(Is(Error(), ErrSentinel));
}

TEST(ErrorTest, IsSeesThroughDeepAndDoubleWrapping) {
  Error e = ErrSentinel;
  // Each pass adds one level, which leaves the sentinel 100 causes down.
  for (int i = 0; i < 100; ++i) e = Wrapf(e, "layer {}: {}", i, e.message());
  EXPECT_TRUE(Is(e, ErrSentinel));
  EXPECT_FALSE(Is(e, ErrOther));
  // Wrapping does not flatten: the top node lists the layer just below it and nothing deeper.
  EXPECT_EQ(e.causes().size(), 1u);

  // "%w (%w)": both causes stay testable, and the text is the caller's own.
  Error two = Wrap(ErrOther, Wrapf(ErrSentinel, "inner"), "outer");
  EXPECT_EQ(two.message(), "outer");
  EXPECT_TRUE(Is(two, ErrOther));
  EXPECT_TRUE(Is(two, ErrSentinel));
  EXPECT_TRUE(Is(Wrap(two, "top"), ErrSentinel));
}

TEST(ErrorTest, OkCausesAreDropped) {
  Error e = Wrap(Error(), "only text");
  EXPECT_FALSE(e.ok());
  EXPECT_TRUE(e.causes().empty());
  EXPECT_FALSE(Is(e, Error()));
  // The ok first cause is erased, so one of the two remains.
  EXPECT_EQ(Wrap(Error(), ErrOther, "x").causes().size(), 1u);
}

TEST(ErrorTest, AsFindsPayloadsDepthFirst) {
  Error sized = MakeError("too big", {}, std::make_shared<SizePayload>(7));
  Error named = MakeError("named", {}, std::make_shared<NamePayload>());
  // SizePayload sits in the second branch, so As must come back from "a" and named before it
  // reaches sized through "b".
  Error both = Wrap(Wrapf(named, "a"), Wrapf(sized, "b"), "both");

  const SizePayload* s = As<SizePayload>(both);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, 7);
  EXPECT_NE(As<NamePayload>(both), nullptr);
  EXPECT_EQ(As<SizePayload>(Wrapf(ErrSentinel, "x")), nullptr);
  EXPECT_EQ(As<SizePayload>(Error()), nullptr);

  // The outermost payload on the first branch wins.
  Error outer = MakeError("outer", {sized}, std::make_shared<SizePayload>(9));
  // As tests an error's own payload before its causes, so 9 is found before the 7 inside sized.
  EXPECT_EQ(As<SizePayload>(outer)->size, 9);
  Error first = Wrap(MakeError("l", {}, std::make_shared<SizePayload>(1)),
                     MakeError("r", {}, std::make_shared<SizePayload>(2)), "pair");
  EXPECT_EQ(As<SizePayload>(first)->size, 1);
}

TEST(ErrorTest, PayloadMayClaimSentinel) {
  Error e = MakeError("claims", {}, std::make_shared<ClaimsOther>());
  EXPECT_TRUE(Is(e, ErrOther));
  EXPECT_TRUE(Is(Wrapf(e, "wrapped"), ErrOther));
  EXPECT_FALSE(Is(e, ErrSentinel));
}

}  // namespace
}  // namespace korvel::base
