// Writes the four-level example data of the package: students (level 1: IDs of district, school
// and class, y, x), classes (level 2: the three IDs, w), schools (level 3: district and school
// IDs, z) and districts (level 4: ID, v), each file sorted by its IDs. The creation template and
// the command file of the demo are examples/demo4.mdmt and demo4.veq.
//
// usage: gendemo4 <districts> <schools per district> <classes per school> <mean students per
//        class> <seed> <folder>
// The data follow  y = 10 + 2 w + 1.5 z + 0.5 v + (1.5 + r1) x + r0 + u0 + v0 + e, with the
// class effects (r0, r1) bivariate normal (variances 1.0 and 0.25, covariance 0.2), the school
// effect u0 normal with variance 0.5, the district effect v0 normal with variance 0.3 and e normal
// with variance 4.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demorng.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s districts schools classes meansize seed folder\n", argv[0]);
    return 2;
  }
  const long D = std::atol(argv[1]);
  const long K = std::atol(argv[2]);
  const long C = std::atol(argv[3]);
  const long m = std::atol(argv[4]);
  Rng rng{static_cast<uint64_t>(std::atoll(argv[5])) * 2654435761ULL + 7};
  const std::string dir = argv[6];
  if (D < 1 || D > 99999 || K < 1 || K > 9999 || C < 1 || C > 9999 || m < 1 || m > 100000) {
    std::fprintf(stderr, "districts must be 1..99999, schools and classes 1..9999 and meansize 1..100000\n");
    return 2;
  }
  FILE* f[4];
  for (int l = 0; l < 4; ++l) f[l] = std::fopen((dir + "/demo4_l" + std::to_string(l + 1) + ".dat").c_str(), "w");
  if (!f[0] || !f[1] || !f[2] || !f[3]) {
    std::perror("gendemo4");
    return 1;
  }
  long N = 0;
  for (long d = 1; d <= D; ++d) {
    const double v = rng.norm();
    const double v0 = std::sqrt(0.3) * rng.norm();
    std::fprintf(f[3], "%6ld%10.4f\n", d, v);
    for (long k = 1; k <= K; ++k) {
      const double z = rng.unif() < 0.5 ? 0.0 : 1.0;
      const double u0 = std::sqrt(0.5) * rng.norm();
      std::fprintf(f[2], "%6ld%6ld%10.4f\n", d, k, z);
      for (long c = 1; c <= C; ++c) {
        const double w = rng.norm();
        const double r0 = rng.norm();
        const double r1 = 0.2 * r0 + std::sqrt(0.25 - 0.04) * rng.norm();
        long n = m / 2 + static_cast<long>(rng.unif() * static_cast<double>(m + 1));
        if (n < 1) n = 1;
        std::fprintf(f[1], "%6ld%6ld%6ld%10.4f\n", d, k, c, w);
        for (long i = 0; i < n; ++i) {
          const double x = rng.norm();
          const double y = 10.0 + 2.0 * w + 1.5 * z + 0.5 * v + (1.5 + r1) * x + r0 + u0 + v0 + 2.0 * rng.norm();
          std::fprintf(f[0], "%6ld%6ld%6ld%10.4f%10.4f\n", d, k, c, y, x);
        }
        N += n;
      }
    }
  }
  bool ok = true;
  for (FILE* fp : f) ok = std::fclose(fp) == 0 && ok;
  if (!ok) {
    std::perror("gendemo4");
    return 1;
  }
  std::printf("%ld records in %ld classes of %ld schools in %ld districts written to %s\n", N, D * K * C, D * K, D,
              dir.c_str());
  return 0;
}
