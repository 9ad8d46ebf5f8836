// Column-major views: element (i, j) of a matrix held in a plain array with leading dimension ld
// lies at position i + j*ld. A view owns nothing; it only spells the index once, in size_t, so
// that large blocks cannot overflow an int product.
#pragma once
#include <cstddef>

namespace veq {

// Writable view of a column-major matrix.
struct ColMajor {
  double* p;
  int ld;
  double& operator()(int i, int j) const {
    return p[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld)];
  }
  // Start of column j.
  double* col(int j) const { return p + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld); }
};

// Read-only view of a column-major matrix.
struct ColMajorConst {
  const double* p;
  int ld;
  ColMajorConst(const double* data, int lead) : p(data), ld(lead) {}
  ColMajorConst(const ColMajor& m) : p(m.p), ld(m.ld) {}  // NOLINT: a writable view reads too
  const double& operator()(int i, int j) const {
    return p[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld)];
  }
  const double* col(int j) const { return p + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld); }
};

}  // namespace veq
