// Writes the example data of the package: a two-level data set with a random intercept and a
// random slope, as a level-1 file (ID, y, x, z) and a level-2 file (ID, w) sorted by the ID. The
// creation template and the command file of the demo are examples/demo.mdmt and demo.veq.
//
// usage: gendemo <units> <mean records per unit> <seed> <folder>
// The data follow  y = 10 + 2 w + (1.5 + 0.5 w + u1) x + 0.8 z + u0 + e, with (u0, u1) bivariate
// normal (variances 1.0 and 0.25, covariance 0.2), e normal with variance 4.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demorng.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s units meansize seed folder\n", argv[0]);
    return 2;
  }
  long J = std::atol(argv[1]);
  long m = std::atol(argv[2]);
  Rng rng{static_cast<uint64_t>(std::atoll(argv[3])) * 2654435761ULL + 1};
  std::string dir = argv[4];
  if (J < 1 || J > 999999 || m < 1 || m > 100000) {
    std::fprintf(stderr, "units must be 1..999999 and meansize 1..100000\n");
    return 2;
  }
  FILE* f1 = std::fopen((dir + "/demo_l1.dat").c_str(), "w");
  FILE* f2 = std::fopen((dir + "/demo_l2.dat").c_str(), "w");
  if (!f1 || !f2) {
    std::perror("gendemo");
    return 1;
  }
  long N = 0;
  for (long j = 1; j <= J; ++j) {
    double w = rng.norm();
    double u0 = rng.norm();
    double u1 = 0.2 * u0 + std::sqrt(0.25 - 0.04) * rng.norm();
    long n = m / 2 + static_cast<long>(rng.unif() * static_cast<double>(m + 1));
    if (n < 1) n = 1;
    std::fprintf(f2, "%6ld%10.4f\n", j, w);
    for (long i = 0; i < n; ++i) {
      double x = rng.norm();
      double z = rng.unif() * 2.0 - 1.0;
      double y = 10.0 + 2.0 * w + (1.5 + 0.5 * w + u1) * x + 0.8 * z + u0 + 2.0 * rng.norm();
      std::fprintf(f1, "%6ld%10.4f%10.4f%10.4f\n", j, y, x, z);
    }
    N += n;
  }
  std::fclose(f1);
  std::fclose(f2);
  std::printf("%ld records in %ld units written to %s\n", N, J, dir.c_str());
  return 0;
}
