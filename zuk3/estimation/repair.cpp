/*
 * Fills in the labels, messages and callbacks for ZUK3's three matrices and leaves the repair
 * itself to the shared veq::fixtau.
 */
#include "zuk3/estimation/repair.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/em/fixtau.h"
#include "common/run/prompt.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

void fixtau(int code, int order, double* matrix, const double* source, int kind) {
  static const char* const kLabels[] = {"Tau(0)", "Delta1(0)", "Delta2(0)"};
  // Kind 2 takes index 1, "Delta1(0)"; the range test keeps the index inside the table.
  const std::string label = kLabels[kind >= 1 && kind <= 3 ? kind - 1 : 0];
  veq::FixTauText text;
  text.consolelabel = "\n " + label + "\n";
  text.elementname = label;
  text.unablename = label + "\n";
  text.quitmessage = "fix(tau/delta) set to 4, so no correction to tau made. Unable to continue.\n";
  text.computefail = "Unable to compute " + label + "\n";
  text.diagonal = (kind == 1 ? options.diagonalizetau : kind == 2 ? options.diagonalizedelta1 : options.diagonalizedelta2) != 0;
  // kind and order are captured by value; the flags 0 and 1 mark the matrix as a starting value,
  // not a new one.
  text.show = [kind, order](const double* m) {
    reports().printnewtau(kind, 0, 1, order, m);
  };
  text.askgammas = [] { veq::askgammasandsigma2(est.Gammas, labels.fixed[0], labels.fixed[1], est.Sigma2); };
  veq::fixtau(code, order, matrix, source, text);
}

}  // namespace zuk3
