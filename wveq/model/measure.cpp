/*
 * Holds the installed text measurer and hands out a fixed-width one while none is installed.
 */
#include "wveq/model/measure.h"

namespace wveq {

namespace {
const TextMeasurer* installed = nullptr;
}  // namespace

const TextMeasurer& eqmeasurer() {
  static const FixedMeasurer fixed;
  return installed ? *installed : fixed;
}

void seteqmeasurer(const TextMeasurer* m) { installed = m; }

}  // namespace wveq
