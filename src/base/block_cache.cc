#include "base/block_cache.h"

#include <malloc.h>

#include <cstdlib>

namespace korvel::base {

void* blockCache::take(size_t n) {
  const size_t k = classOf(n);
  if (k >= kClasses) return std::malloc(n);
  if (freeBlock* b = head_[k]) {
    head_[k] = b->next;
    --count_[k];
    bytes_ -= (k + 1) * kGrain;
    return b;
  }
  return std::malloc((k + 1) * kGrain);  // the whole class, so that any of its requests fits
}

void blockCache::give(void* p, size_t n) {
  if (p != nullptr) keep(p, classOf(n));
}

void blockCache::giveUnsized(void* p) {
  if (p == nullptr) return;
  // The largest class the block holds: never a class larger than was
  // asked of take (with glibc, exactly that class).
  const size_t usable = malloc_usable_size(p);
  keep(p, usable < kGrain ? kClasses : usable / kGrain - 1);
}

void blockCache::keep(void* p, size_t k) {
  const size_t size = (k + 1) * kGrain;
  if (k >= kClasses || released_ || count_[k] >= kPerClass || bytes_ + size > kBytes) {
    std::free(p);
    return;
  }
  auto* b = static_cast<freeBlock*>(p);
  b->next = head_[k];
  head_[k] = b;
  ++count_[k];
  bytes_ += size;
}

void blockCache::release() {
  released_ = true;
  for (size_t k = 0; k < kClasses; ++k) {
    while (freeBlock* b = head_[k]) {
      head_[k] = b->next;
      std::free(b);
    }
    count_[k] = 0;
  }
  bytes_ = 0;
}

}  // namespace korvel::base
