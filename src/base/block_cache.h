// A thread's cache of small freed blocks, behind the program's allocation
// functions (cli/new_delete.cc): a block freed on a thread is handed out
// again by that thread for the next request of its size class, without a
// call into the C library's allocator.
//
//   constinit thread_local blockCache cache;
//   void* p = cache.take(n);  // from the C library when the class has none
//   cache.give(p, n);         // n as asked of take; or giveUnsized(p)
//
// Why: glibc keeps seven freed blocks of a size per thread. An event loop
// serving 64 calls frees and then allocates its calls' coroutine frames in
// bursts of 64, and past those seven each block costs a walk of the C
// library's bins (about 10 % of the proxy's CPU at 64 connections).
//
// Classes are 16 bytes apart up to kLargest; a class keeps at most
// kPerClass blocks and the cache kBytes in all; other blocks go back to
// the C library at once. A block may be given to another thread's cache
// than the one it was taken from. One cache per thread: not thread-safe.
// Trivially destructible, so that a thread_local one costs no guard; a
// thread calls release() as it ends.
#ifndef KORVEL_BASE_BLOCK_CACHE_H_
#define KORVEL_BASE_BLOCK_CACHE_H_

#include <cstddef>

namespace korvel::base {

class blockCache {
 public:
  static constexpr size_t kLargest = 2048;
  static constexpr size_t kPerClass = 512;
  static constexpr size_t kBytes = 1 << 20;

  constexpr blockCache() = default;

  // At least n bytes aligned as malloc's; nullptr when the C library has
  // no memory.
  void* take(size_t n);
  // p from take(n) (on any thread's cache), or nullptr.
  void give(void* p, size_t n);
  // The same, when the size asked is not known.
  void giveUnsized(void* p);
  // Frees every kept block; blocks given afterwards are freed at once.
  void release();

  size_t bytes() const { return bytes_; }  // kept now

 private:
  static constexpr size_t kGrain = 16;
  static constexpr size_t kClasses = kLargest / kGrain;

  struct freeBlock {
    freeBlock* next;
  };

  // The class of a request of n bytes; its blocks hold (class + 1) * 16.
  static constexpr size_t classOf(size_t n) { return n == 0 ? 0 : (n - 1) / kGrain; }
  void keep(void* p, size_t k);

  freeBlock* head_[kClasses] = {};
  unsigned count_[kClasses] = {};
  size_t bytes_ = 0;
  bool released_ = false;
};

}  // namespace korvel::base

#endif  // KORVEL_BASE_BLOCK_CACHE_H_
