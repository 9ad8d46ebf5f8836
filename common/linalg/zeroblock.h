// A large zero-filled array of doubles for the per-unit stores of a fit. The pages come from the
// kernel already zero (no pass of the program writes zeros over them), and blocks of several
// megabytes are marked for huge pages, so that their first touch faults once per 2 MB rather
// than once per 4 KB. Contents and behaviour are those of a zero-filled std::vector.
#pragma once
#include <cstddef>

namespace veq {

class ZeroBlock {
 public:
  ZeroBlock() = default;
  ~ZeroBlock() { release(); }
  ZeroBlock(const ZeroBlock&) = delete;
  ZeroBlock& operator=(const ZeroBlock&) = delete;
  ZeroBlock(ZeroBlock&& o) noexcept { take(o); }
  ZeroBlock& operator=(ZeroBlock&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  // count zeros in place of the present contents (count 0: empty); when the heap is exhausted
  // the run ends with code 3.
  void assign(std::size_t count);
  double* data() { return p_; }
  const double* data() const { return p_; }
  std::size_t size() const { return n_; }

 private:
  void release();
  void take(ZeroBlock& o) {
    p_ = o.p_;
    n_ = o.n_;
    map_ = o.map_;
    maplen_ = o.maplen_;
    o.p_ = nullptr;
    o.n_ = 0;
    o.map_ = nullptr;
    o.maplen_ = 0;
  }
  double* p_ = nullptr;
  std::size_t n_ = 0;
  void* map_ = nullptr;  // the mapping of a large block (p_ lies inside it), else null
  std::size_t maplen_ = 0;
};

}  // namespace veq
