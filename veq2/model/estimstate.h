// Estimates of a two-level fit and the unit work store that every engine reads unit by unit.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/linalg/zeroblock.h"

namespace veq2 {

// One kind of per-unit record of the work store: a scratch file read and written strictly in
// unit order, or (option -i) one contiguous array indexed by unit.
class UnitKind {
 public:
  // packed: a symmetric n x n matrix kept as its lower triangle in the file.
  void setup(FILE* fp, bool inmemory, long J, int n, int cols, bool packed);
  void rewind();
  void put(long j, const double* m);
  void get(long j, double* m);
  bool inmemory() const { return mem_; }
  // Direct access to record j of an in-memory kind.
  double* at(long j) { return data_.data() + static_cast<size_t>(j) * size_; }
  int size() const { return static_cast<int>(size_); }

 private:
  FILE* fp_ = nullptr;
  bool mem_ = true;
  bool packed_ = false;
  int n_ = 0;
  size_t size_ = 0;
  veq::ZeroBlock data_;
  std::vector<double> buf_;
};

// The estimates and pooled sums of the current pass (gamma, T, sigma2, Vg = dispersion of gamma
// divided by sigma2) and the per-unit records of the store.
struct EstimState {
  int Q = 0, f = 0, P = 0, F = 0;   // coefficients, random, fixed-only, gammas
  long N = 0, J = 0;                 // records and units in the analysis
  std::vector<int> coefslot;         // level-1 slot of coefficient q (0 intercept)
  std::vector<int> randcoef;         // coefficient index of random effect a
  std::vector<int> fixcoef;          // coefficient index of fixed-only coefficient p
  std::vector<double> gamma, T, Tinv, Vg, Vg0;
  double sigma2 = 0.0, sigma2ls = 0.0, loglik = 0.0, loglikls = 0.0, c0 = 0.0;
  // Pooled sums of the data pass.
  std::vector<double> Swxxw, Swxy;
  double Syy = 0.0, SyyOLS = 0.0;
  long nols = 0, nolsrec = 0, nfailcond = 0;
  std::vector<double> SAinv;
  // Always-in-memory per-unit records.
  std::vector<int> nj;
  std::vector<double> yy, Sj, b, beta, u, D;
  std::vector<int> unitindex;        // MDM unit of analysis unit j
  // Work store kinds: A (file 1), U (file 2), C (file 3), Ainv (file 4).
  UnitKind A, U, C, Ainv;
  // Full X'X (packed) and X'y of each unit, kept only when some coefficients are fixed-only.
  UnitKind G, g;
  FILE* Gfile = nullptr;
  FILE* gfile = nullptr;
  // Degrees of freedom of the gamma tests, then the approximation flags (2F).
  std::vector<int> gdf;
  // Subscript text of each random coefficient in the tau, reliability and variance tables.
  std::vector<std::string> ransubs;
  // Full maximum likelihood: information matrix, its inverse and the score of (vech T, sigma2).
  std::vector<double> info, infoinv, score;
  int hasinfo = 0;
  std::vector<double> tause;         // standard errors of tau (f x f), missingval when absent
  double sigma2se = 0.0;
  // Deviance (-2 L) of the same model without spatial dependence, kept for the spatial engines'
  // comparison test.
  double nospatdev = 0.0;
  std::vector<double> reliab, chisq;
  int iterations = 0;
  int stopflag = 0, kbstopflag = 0;
  // The likelihood had settled but the estimates could not be shown to have reached its maximum.
  int unconfirmed = 0;
  int accelfailed = 0;
};

extern EstimState est;

// Largest unit work store (bytes) kept in memory without -i; tests set 0 to use scratch files.
extern size_t memstorelimit;
constexpr size_t kMemStoreLimit = size_t{256} << 20;

// Listing position from which the results of the current stage are written (-999: none), the
// macro iteration counter and the population-average phase of the macro-iteration models.
extern long resultspos;
extern int macrocounter;
extern int popavphase;

// Reads one unit's records (count into n, n x n1 doubles into recs, n1 unit means into means);
// 0 at the end of the data. The driver reads the MDM file through it; tests may replace it.
using UnitSource = std::function<int(int n1, int& n, double* means, double* recs)>;
extern UnitSource unitsource;

void resetestimstate();

}  // namespace veq2
