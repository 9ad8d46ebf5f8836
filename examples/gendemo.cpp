// Writes the example data of the package: a two-level data set with a random intercept and a
// random slope (level-1 file, level-2 file, MDM creation template, command file).
//
// usage: gendemo <units> <mean records per unit> <seed> <folder>
// The data follow  y = 10 + 2 w + (1.5 + 0.5 w + u1) x + 0.8 z + u0 + e, with (u0, u1) bivariate
// normal (variances 1.0 and 0.25, covariance 0.2), e normal with variance 4.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A fixed 64-bit generator so that the data are the same on every machine.
struct Rng {
  uint64_t s;
  double unif() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(s >> 11) + 0.5) / 9007199254740992.0;
  }
  double norm() {
    double u = unif(), v = unif();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

}  // namespace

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
  FILE* t = std::fopen((dir + "/demo.mdmt").c_str(), "w");
  std::fprintf(t,
               "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:demo_l1.dat\nL2FNAME:demo_l2.dat\nNUML1VAR:3\n"
               "NUML2VAR:1\nL1FORMAT:(A6,3F10.4)\nL2FORMAT:(A6,F10.4)\nL1MISSING:N\nMDMNAME:demo.mdm\n"
               "*BEGIN L1VARS\nY\nX\nZ\n*END L1VARS\n*BEGIN L2VARS\nW\n*END L2VARS\n");
  std::fclose(t);
  FILE* c = std::fopen((dir + "/demo.veq").c_str(), "w");
  std::fprintf(c,
               "#random intercept and slope, a level-2 predictor on both, a fixed level-1 slope\n"
               "NUMIT:1000,Y\nSTOPVAL:0.0000001\nNONLIN:n\n"
               "LEVEL1:Y=INTRCPT1+X+Z+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+W+RANDOM/\n"
               "LEVEL2:Z=INTRCPT2/\nLEV1OLS:5\nHYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nLVR:n\nRESFIL1:N\nRESFIL2:N\n"
               "FULLOUTPUT:Y\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:demo.lis\nTITLE:veq demo\n");
  std::fclose(c);
  std::printf("%ld records in %ld units written to %s\n", N, J, dir.c_str());
  return 0;
}
