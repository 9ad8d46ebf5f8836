/*
 * Keeps the symbols that equations and labels are built from, as one of two fixed sets chosen by
 * veq::htmlmode. notation is a copy, so setsymbols must run again after the mode changes.
 */
#include "zuk2/model/notation.h"

#include "common/report/output.h"
#include "common/run/fatal.h"

namespace zuk2 {

NotationSymbols notation;

void setsymbols() {
  // Values are matched by position, so both sets must follow the member order of NotationSymbols.
  static const NotationSymbols kText{"P", "B", "G", "e", "b", "c", "sigma^2", "tau(rows)", "tau(columns)", "ijk"};
  static const NotationSymbols kHtml{"<i>&pi;</i>",
                                     "<i>&beta;</i>",
                                     "<i>&gamma;</i>",
                                     "<i>e</i>",
                                     "<i>b</i>",
                                     "<i>c</i>",
                                     "&sigma;<sup><small>2</small></sup>",
                                     "&tau;<sub><small>rows</small></sub>",
                                     "&tau;<sub><small>columns</small></sub>",
                                     "ijk"};
  notation = veq::htmlmode ? kHtml : kText;
  veq::sigma2symbol = "sigma_squared";
}

}  // namespace zuk2
