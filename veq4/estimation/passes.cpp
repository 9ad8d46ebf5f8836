#include "veq4/estimation/passes.h"

namespace veq4 {

int readunitblock(FILE*, int* count, int, double*, double*, double*, void*, void*) {
  *count = 0;
  return 0;
}

void designrow(int, long, long, const double*, const double*, const double*, double*, double*, double*, double*) {}

}  // namespace veq4
