#include "common/linalg/zeroblock.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "common/base/alloc.h"

namespace veq {

namespace {
constexpr std::size_t kHuge = std::size_t{2} << 20;  // huge page size on x86-64
}  // namespace

void ZeroBlock::assign(std::size_t count) {
  release();
  if (count == 0) return;
  const std::size_t bytes = count * sizeof(double);
  if (bytes >= 2 * kHuge) {
    // One extra huge page so that the block can start on a huge-page boundary.
    const std::size_t len = bytes + kHuge;
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(m) + kHuge - 1) & ~(kHuge - 1);
      madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);  // advice only: may fail
      map_ = m;
      maplen_ = len;
      p_ = reinterpret_cast<double*>(start);
      n_ = count;
      return;
    }
  }
  p_ = static_cast<double*>(xcalloc(count, sizeof(double)));
  n_ = count;
}

void ZeroBlock::release() {
  if (map_) munmap(map_, maplen_);
  else std::free(p_);
  map_ = nullptr;
  maplen_ = 0;
  p_ = nullptr;
  n_ = 0;
}

}  // namespace veq
