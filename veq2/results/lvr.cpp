#include "veq2/results/lvr.h"

#include "veq2/driver/steps.h"

namespace veq2 {

void lvr(int Q) {
  (void)Q;
  notbuilt("Latent variable regression");
}

}  // namespace veq2
