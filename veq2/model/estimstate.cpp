/*
 * Keeps per-unit matrices either in one array indexed by unit or in a scratch file, and holds the
 * estimates the engines share. In file mode put and get ignore j and work at the current file
 * position, so a pass calls rewind first and then visits the units in order. setup must come
 * before both, since it fixes the record size and the storage.
 */
#include "veq2/model/estimstate.h"

#include "common/run/fatal.h"
#include "common/run/scratch.h"

namespace veq2 {

EstimState est;
size_t memstorelimit = kMemStoreLimit;
long resultspos = -999;
int macrocounter = 0;
int popavphase = 0;
UnitSource unitsource;

void UnitKind::setup(FILE* fp, bool inmemory, long J, int n, int cols, bool packed) {
  fp_ = fp;
  // A null file forces storage in memory, whatever inmemory says.
  mem_ = inmemory || fp == nullptr;
  packed_ = packed;
  n_ = n;
  size_ = static_cast<size_t>(n) * cols;
  data_.assign(0);
  buf_.clear();
  if (mem_) data_.assign(size_ * static_cast<size_t>(J));
  else buf_.assign(size_ + 1, 0.0);
}

void UnitKind::rewind() {
  if (!mem_ && fp_) std::fseek(fp_, 0, SEEK_SET);
}

void UnitKind::put(long j, const double* m) {
  if (size_ == 0) return;
  if (mem_) {
    std::copy(m, m + size_, at(j));
    return;
  }
  if (packed_) {
    veq::dwritemat(n_, m, buf_.data(), fp_, n_);
  } else if (std::fwrite(m, sizeof(double), size_, fp_) != size_) {
    veq::fatalexit(veq::kExitDiskFull);
  }
}

void UnitKind::get(long j, double* m) {
  if (size_ == 0) return;
  if (mem_) {
    const double* p = at(j);
    std::copy(p, p + size_, m);
    return;
  }
  if (packed_) {
    veq::dreadmat(n_, buf_.data(), m, fp_, n_);
  } else if (!veq::freadok(size_ * sizeof(double), m, fp_)) {
    veq::fatalexit(veq::kExitEof);
  }
}

void resetestimstate() {
  est = EstimState{};
  resultspos = -999;
  macrocounter = 0;
  popavphase = 0;
  unitsource = nullptr;
}

}  // namespace veq2
