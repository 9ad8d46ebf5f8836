// The data and parameters the three-level non-linear engines (Laplace-6 and adaptive quadrature)
// work on, in the form the data pass hands them over: per level-3 unit its level-2 units, and per
// level-2 unit the outcomes, the trials or exposures and the design rows of every record.
#pragma once
#include <cstddef>
#include <vector>

#include "common/run/interrupt.h"

namespace veq3 {

// One level-2 unit j of level-3 unit k with its n_j records. Rows are stored record by record:
// X (n x F) the fixed part x_i'A_jW_k, Z3 (n x Q) the columns of x_i'A_j whose level-2
// coefficient varies at level 3, Z2 (n x P) the entries of x_i whose level-1 coefficient varies
// at level 2. m holds the trials (binomial) or exposure (Poisson) of every record, or is empty.
struct NlLevel2Unit {
  int n = 0;
  std::vector<double> y, m, X, Z3, Z2;
};

struct NlLevel3Unit {
  std::vector<NlLevel2Unit> l2;
};

// Dimensions and outcome family: P = dim TauPi, Q = dim TauBeta, F = number of gammas; kind 1
// Bernoulli or binomial, 2 Poisson (the run's nltype).
struct NlDims {
  int P = 0, Q = 0, F = 0;
  int kind = 1;
};

// The level-3 units in stream order; every pass starts with rewind() and reads them one by one.
class NlUnitSource {
 public:
  virtual ~NlUnitSource() = default;
  virtual void rewind() = 0;
  // The next level-3 unit, or nullptr after the last. The unit stays valid until the next call.
  virtual const NlLevel3Unit* next() = 0;
};

// A source that keeps every unit in memory.
class NlMemorySource : public NlUnitSource {
 public:
  std::vector<NlLevel3Unit> units;
  void rewind() override { pos_ = 0; }
  // Every pass over the units goes through here, so a termination request ends any pass
  // within one level-3 unit.
  const NlLevel3Unit* next() override {
    veq::checkinterrupt();
    return pos_ < units.size() ? &units[pos_++] : nullptr;
  }

 private:
  size_t pos_ = 0;
};

// K level-3 units, J level-2 units, N records; the largest J_k and n_j.
struct NlCounts {
  long K = 0, J = 0, N = 0;
  int maxJk = 0, maxn = 0;
};
NlCounts nlcounts(NlUnitSource& src);

// The estimates the engines read and write: gamma (F), TauPi (P x P) and TauBeta (Q x Q),
// both column-major and symmetric.
struct NlParams {
  std::vector<double> gamma, taupi, taubeta;
};

// Packed index of element (a, b), a >= b, of a symmetric matrix: lower triangle row by row.
inline int packedindex(int a, int b) { return a * (a + 1) / 2 + b; }

// 1 when the n x n tau matrix T is acceptable as a covariance matrix: invertible with a positive
// determinant, no negative variance, no impossible correlation, positive definite.
int tauacceptable(int n, const std::vector<double>& T);

// theta += delta, theta being (packed TauPi, packed TauBeta, gammas): each packed tau increment to
// both symmetric positions, then the gammas.
void addtheta(const NlDims& d, NlParams& p, const std::vector<double>& delta);

}  // namespace veq3
