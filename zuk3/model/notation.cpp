/*
 * Picks the HTML or plain symbols by veq::htmlmode, which must be settled before setsymbols runs,
 * as a later change of mode does not reach them.
 */
#include "zuk3/model/notation.h"

#include "common/report/output.h"
#include "common/run/fatal.h"

namespace zuk3 {

NotationSymbols notation;

void setsymbols() {
  if (veq::htmlmode) {
    // The values go in by position, so both branches must keep the member order of
    // NotationSymbols.
    notation = {"&sigma;<sup><small>2</small></sup>",
                "&tau;<sub><small>&pi;</small></sub>",
                "&tau;<sub><small>&beta;</small></sub>",
                "&tau;<sub><small>&gamma;</small></sub>",
                "<i>&pi;</i>",
                "<i>&beta;</i>",
                "<i>&gamma;</i>",
                "<i>&delta;</i>",
                "<i>e</i>",
                "<i>b</i>",
                "<i>c</i>",
                "<i>d</i>",
                "ijkl"};
  } else {
    notation = {"sigma^2", "tau(pi)", "tau(beta)", "tau(gamma)", "P", "B", "G", "D", "e", "b", "c", "d", "ijkl"};
  }
  veq::sigma2symbol = notation.sigma2;
}

}  // namespace zuk3
