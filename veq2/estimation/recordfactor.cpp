#include "veq2/estimation/recordfactor.h"

#include <cmath>
#include <cstdio>

#include "common/fatal.h"
#include "common/output.h"

namespace veq2 {

double recordfactor(double w, double v) {
  if (!(v > 0.0)) {
    if (veq::outfile) {
      std::fprintf(veq::outfile, "Variance known weights must be positive!\n");
      veq::outnewline(veq::outfile);
    }
    std::printf("Variance known weights must be positive!\n\n");
    veq::fatalexit(100);
  }
  return std::sqrt(w) / std::sqrt(v);
}

}  // namespace veq2
