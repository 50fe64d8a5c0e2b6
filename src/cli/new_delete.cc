// The program's allocation functions: each thread keeps its small freed
// blocks in a base::blockCache (see there why). Compiled into korvel and
// into the test and benchmark programs, except under the sanitizers, which
// must see every allocation and release as it happens.
#include <new>

#include "base/block_cache.h"

namespace {

constinit thread_local korvel::base::blockCache threadBlocks;

// Frees the thread's kept blocks as it ends. Registered whenever the
// cache is empty, as it is at a thread's first allocation or release: a
// cache that holds blocks was registered on the way.
struct releaseAtExit {
  ~releaseAtExit() { threadBlocks.release(); }
};
thread_local releaseAtExit threadEnd;

inline void registerThreadEnd() {
  if (threadBlocks.bytes() == 0) (void)&threadEnd;
}

void* allocate(size_t n) {
  registerThreadEnd();
  for (;;) {
    if (void* p = threadBlocks.take(n)) return p;
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) throw std::bad_alloc();
    h();
  }
}

void* allocateOrNull(size_t n) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocateOrNull(n); }

namespace {

void release(void* p) noexcept {
  registerThreadEnd();
  threadBlocks.giveUnsized(p);
}

void release(void* p, size_t n) noexcept {
  registerThreadEnd();
  threadBlocks.give(p, n);
}

}  // namespace

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t n) noexcept { release(p, n); }
void operator delete[](void* p, size_t n) noexcept { release(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
