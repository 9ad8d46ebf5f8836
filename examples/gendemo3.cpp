// Writes the three-level example data of the package: students (level 1: ID of school and class,
// y, x), classes (level 2: ID of school and class, w) and schools (level 3: ID, z), each file
// sorted by its IDs. The creation template and the command file of the demo are
// examples/demo3.mdmt and demo3.veq.
//
// usage: gendemo3 <schools> <classes per school> <mean students per class> <seed> <folder>
// The data follow  y = 10 + 2 w + 1.5 z + (1.5 + r1) x + r0 + u0 + e, with the class effects
// (r0, r1) bivariate normal (variances 1.0 and 0.25, covariance 0.2), the school effect u0 normal
// with variance 0.5 and e normal with variance 4.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demorng.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s schools classes meansize seed folder\n", argv[0]);
    return 2;
  }
  const long K = std::atol(argv[1]);
  const long C = std::atol(argv[2]);
  const long m = std::atol(argv[3]);
  Rng rng{static_cast<uint64_t>(std::atoll(argv[4])) * 2654435761ULL + 1};
  const std::string dir = argv[5];
  if (K < 1 || K > 99999 || C < 1 || C > 9999 || m < 1 || m > 100000) {
    std::fprintf(stderr, "schools must be 1..99999, classes 1..9999 and meansize 1..100000\n");
    return 2;
  }
  FILE* f1 = std::fopen((dir + "/demo3_l1.dat").c_str(), "w");
  FILE* f2 = std::fopen((dir + "/demo3_l2.dat").c_str(), "w");
  FILE* f3 = std::fopen((dir + "/demo3_l3.dat").c_str(), "w");
  if (!f1 || !f2 || !f3) {
    std::perror("gendemo3");
    return 1;
  }
  long N = 0;
  for (long k = 1; k <= K; ++k) {
    const double z = rng.unif() < 0.5 ? 0.0 : 1.0;
    const double u0 = std::sqrt(0.5) * rng.norm();
    std::fprintf(f3, "%6ld%10.4f\n", k, z);
    for (long c = 1; c <= C; ++c) {
      const double w = rng.norm();
      const double r0 = rng.norm();
      const double r1 = 0.2 * r0 + std::sqrt(0.25 - 0.04) * rng.norm();
      long n = m / 2 + static_cast<long>(rng.unif() * static_cast<double>(m + 1));
      if (n < 1) n = 1;
      std::fprintf(f2, "%6ld%6ld%10.4f\n", k, c, w);
      for (long i = 0; i < n; ++i) {
        const double x = rng.norm();
        const double y = 10.0 + 2.0 * w + 1.5 * z + (1.5 + r1) * x + r0 + u0 + 2.0 * rng.norm();
        std::fprintf(f1, "%6ld%6ld%10.4f%10.4f\n", k, c, y, x);
      }
      N += n;
    }
  }
  const bool ok = std::fclose(f1) == 0 && std::fclose(f2) == 0 && std::fclose(f3) == 0;
  if (!ok) {
    std::perror("gendemo3");
    return 1;
  }
  std::printf("%ld records in %ld classes of %ld schools written to %s\n", N, K * C, K, dir.c_str());
  return 0;
}
