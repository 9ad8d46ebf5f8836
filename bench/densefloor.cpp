// What one dense iteration of a crossed fit cannot do without: the Cholesky factor of an n x n
// positive-definite system and its triangular inverse L^-1 (ln det, the solves, the diagonal
// blocks of the inverse and the absorbed units' sums all come from these two when the system
// fills in). Timed two ways on the same matrices: LAPACK's own dpotrf + dtrtri through the BLAS
// the programs link (the quickest exact route this machine offers), and the programs' own
// densefactor + densefactorinverse. Least CPU time of REPEATS (one thread).
// usage: bench_densefloor N [N ...]   (env: REPEATS=3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "common/linalg/densechol.h"

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info);
}

namespace {

double cpuseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A well-conditioned dense system: a random symmetric matrix with a dominant diagonal.
std::vector<double> spd(int n) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(0.0, 0.5);
  const auto sz = static_cast<size_t>(n);
  std::vector<double> A(sz * sz);
  for (size_t j = 0; j < sz; ++j)
    for (size_t i = j; i < sz; ++i) A[i + j * sz] = A[j + i * sz] = u(gen) + (i == j ? n : 0);
  return A;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_densefloor N [N ...]\n");
    return 2;
  }
  const int repeats = std::getenv("REPEATS") ? std::atoi(std::getenv("REPEATS")) : 3;
  std::printf("%6s %12s %12s %10s\n", "n", "LAPACK s", "programs s", "GFLOP/s");
  for (int a = 1; a < argc; ++a) {
    const int n = std::atoi(argv[a]);
    if (n < 1) return 2;
    const std::vector<double> A0 = spd(n);
    std::vector<double> A(A0.size()), X(A0.size());
    double lapack = 1e300, ours = 1e300;
    for (int r = 0; r < repeats; ++r) {
      A = A0;
      int info = 0;
      double t = cpuseconds();
      dpotrf_("L", &n, A.data(), &n, &info);
      if (info == 0) dtrtri_("L", "N", &n, A.data(), &n, &info);
      if (info != 0) return 3;
      lapack = std::min(lapack, cpuseconds() - t);
      A = A0;
      t = cpuseconds();
      if (!veq::densefactor(n, A.data()) || !veq::densefactorinverse(n, A.data(), X.data())) return 3;
      ours = std::min(ours, cpuseconds() - t);
    }
    const double flops = 2.0 * n * static_cast<double>(n) * n / 3.0;
    std::printf("%6d %12.3f %12.3f %10.1f\n", n, lapack, ours, flops / lapack / 1e9);
  }
  return 0;
}
