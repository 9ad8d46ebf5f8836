#include "veq2/spatial/spatresid.h"

namespace veq2 {

void writespatresid(const SpatFit& s, int type) {
  (void)s;
  (void)type;
}

}  // namespace veq2
