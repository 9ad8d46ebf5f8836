/*
 * Fills notation by position, so both lists must keep the field order of NotationSymbols. A change
 * of veq::htmlmode takes effect only at the next call.
 */
#include "veqzuk/model/notation.h"

#include "common/report/output.h"
#include "common/run/fatal.h"

namespace veqzuk {

NotationSymbols notation;

void setsymbols() {
  if (veq::htmlmode) {
    notation = {"<i>&psi;</i>", "<i>&pi;</i>", "<i>&beta;</i>", "<i>&gamma;</i>", "<i>&epsilon;</i>", "<i>e</i>",
                "<i>b</i>", "<i>c</i>", "&sigma;<sup><small>2</small></sup>", "&tau;", "&Omega;", "&Delta;", "mijk"};
  } else {
    notation = {"psi", "pi", "B", "G", "eps", "e", "b", "c", "sigma^2", "tau", "omega", "Delta", "mijk"};
  }
  veq::sigma2symbol = notation.sigma2;
}

}  // namespace veqzuk
