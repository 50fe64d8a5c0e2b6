#include "base/block_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <vector>

namespace korvel::base {
namespace {

// Takes n blocks of `size`, gives them all back, takes n again: the
// addresses of the second round in the order taken.
template <typename Take, typename Give>
std::vector<void*> burst(Take take, Give give, size_t n, size_t size,
                         std::vector<void*>* first) {
  for (size_t i = 0; i < n; ++i) first->push_back(take(size));
  for (void* p : *first) give(p, size);
  std::vector<void*> again;
  for (size_t i = 0; i < n; ++i) again.push_back(take(size));
  return again;
}

TEST(BlockCache, BurstOfFreedBlocksIsHandedOutAgain) {
  // The C library alone keeps seven of a size and merges the rest with
  // their neighbours; the cache hands all 64 back, latest first.
  blockCache c;
  std::vector<void*> first;
  std::vector<void*> again = burst([&](size_t n) { return c.take(n); },
                                   [&](void* p, size_t n) { c.give(p, n); }, 64, 1000, &first);
  std::reverse(first.begin(), first.end());
  EXPECT_EQ(again, first);
  EXPECT_EQ(c.bytes(), 0u);
  for (void* p : again) c.give(p, 1000);
  c.release();
}

TEST(BlockCache, BlocksServeOnlyTheirOwnClass) {
  struct step {
    size_t given, asked;
    bool same;
  };
  const step steps[] = {
      {100, 100, true}, {100, 97, true},     {100, 112, true},   {100, 113, false},
      {100, 96, false}, {0, 1, true},        {16, 17, false},    {2048, 2033, true},
  };
  for (const step& s : steps) {
    for (bool sized : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << s.given << " then " << s.asked << (sized ? ", sized" : ", unsized"));
      blockCache c;
      void* p = c.take(s.given);
      ASSERT_NE(p, nullptr);
      if (sized)
        c.give(p, s.given);
      else
        c.giveUnsized(p);
      void* q = c.take(s.asked);
      EXPECT_EQ(q == p, s.same);
      c.give(q, s.asked);
      c.release();
    }
  }
}

TEST(BlockCache, KeepsWithinItsBounds) {
  blockCache c;
  std::vector<void*> blocks;
  for (size_t i = 0; i < blockCache::kPerClass + 10; ++i) blocks.push_back(c.take(64));
  for (void* p : blocks) c.give(p, 64);
  EXPECT_EQ(c.bytes(), blockCache::kPerClass * 64);  // the rest were freed

  // Three classes of 300 blocks, each within its count: 1.4 MB in all.
  blocks.clear();
  for (size_t size : {1024, 1536, 2048})
    for (int i = 0; i < 300; ++i) blocks.push_back(c.take(size));
  for (size_t i = 0; i < blocks.size(); ++i) c.give(blocks[i], 1024 + 512 * (i / 300));
  EXPECT_LE(c.bytes(), blockCache::kBytes);
  EXPECT_GT(c.bytes(), blockCache::kBytes - 2048);

  const size_t before = c.bytes();
  c.give(c.take(4096), 4096);  // over the largest class: never kept
  c.giveUnsized(c.take(4096));
  EXPECT_EQ(c.bytes(), before);

  c.release();
  EXPECT_EQ(c.bytes(), 0u);
  c.give(c.take(64), 64);  // freed at once after release
  EXPECT_EQ(c.bytes(), 0u);
}

TEST(BlockCache, ABlockFromAnotherThreadsCacheIsKept) {
  blockCache a, b;
  void* p = a.take(300);
  b.give(p, 300);
  EXPECT_EQ(b.take(300), p);
  a.give(p, 300);
  a.release();
  b.release();
}

#ifdef KORVEL_BLOCK_CACHE
TEST(ProgramAllocator, KeepsABurstOfFreedFrames) {
  // operator new is the thread's cache: a burst of coroutine-frame-sized
  // blocks comes back whole, as a loop at 64 connections needs.
  std::vector<void*> first;
  std::vector<void*> again = burst([](size_t n) { return ::operator new(n); },
                                   [](void* p, size_t n) { ::operator delete(p, n); }, 64, 1000,
                                   &first);
  std::reverse(first.begin(), first.end());
  EXPECT_EQ(again, first);
  for (void* p : again) ::operator delete(p, 1000);
}
#endif

}  // namespace
}  // namespace korvel::base
