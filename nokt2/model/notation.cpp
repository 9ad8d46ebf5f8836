/*
 * Keeps the symbols for equations and reports in HTML or plain form; setsymbols must run again
 * after htmlmode changes, because the strings are stored.
 */
#include "nokt2/model/notation.h"

#include "common/report/output.h"

namespace nokt2 {

NotationSymbols notation;

void setsymbols() {
  // Both lists are positional and must follow the member order of NotationSymbols.
  if (veq::htmlmode)
    notation = {"<i>&pi;</i>",
                "<i>&beta;</i>",
                "<i>&gamma;</i>",
                "<i>&epsilon;</i>",
                "<i>r</i>",
                "<i>u</i>",
                "&sigma;<sup>2</sup>",
                "&tau;<sub><small>&pi;</small></sub>",
                "&tau;<sub><small>&beta;</small></sub>",
                "<b>&Delta;</b>",
                "mij",
                "tij"};
  else
    notation = {"P", "B", "G", "epsilon", "r", "u", "sigma^2", "tau(pi)", "tau(beta)", "D", "mij", "tij"};
}

}  // namespace nokt2
