/*
 * Fills the notation for the current output mode. The strings are fixed at the call, so run
 * setsymbols again after htmlmode changes.
 */
#include "nokt/model/notation.h"

#include "common/report/output.h"
#include "common/run/fatal.h"

namespace nokt {

NotationSymbols notation;

void setsymbols() {
  if (veq::htmlmode)
    notation = {"<i>&pi;</i>", "<i>&beta;</i>", "<i>&epsilon;</i>", "<i>r</i>", "&sigma;<sup>2</sup>",
                "&tau;",       "<b>&Delta;</b>", "ti",            "mi"};
  else
    notation = {"P", "B", "epsilon", "r", "sigma^2", "tau", "D", "ti", "mi"};
  // Must follow the assignment above, which sets the value handed to the shared code.
  veq::sigma2symbol = notation.sigma2;
}

}  // namespace nokt
