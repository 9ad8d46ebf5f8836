/*
 * Chooses the symbols of the printed equations and copies them into the global notation table. The
 * MDM type selects the row of symbols and the subscripts, and the output mode selects plain text
 * or HTML. setsymbols has to run after mdm.mdmtype and the mode are set, and again when either
 * changes, because the table holds copies.
 */
#include "veq3/model/notation.h"

#include "common/report/notation.h"
#include "common/report/output.h"
#include "veq3/model/runstate.h"

namespace veq3 {

namespace {

// One column of the symbol tables: coefficients, residuals and variance names, level 1 first.
struct Symbols {
  const char* coef[3];
  const char* resid[3];
  const char* var[3];
};

// Cross-sectional or longitudinal data, then data with a measurement model at level 1.
constexpr Symbols kText[2] = {
    {{"P", "B", "G"}, {"e", "r", "u"}, {"sigma^2", "tau(pi)", "tau(beta)"}},
    {{"Psi", "P", "B"}, {"eps", "e", "r"}, {"sigma^2(epsilon)", "sigma^2(e)", "tau(pi)"}},
};
constexpr Symbols kHtml[2] = {
    {{"<i>&pi;</i>", "<i>&beta;</i>", "<i>&gamma;</i>"},
     {"<i>e</i>", "<i>r</i>", "<i>u</i>"},
     {"&sigma;<sup><small>2</small></sup>", "&tau;<sub><small>&pi;</small></sub>",
      "&tau;<sub><small>&beta;</small></sub>"}},
    {{"<i>&psi;</i>", "<i>&pi;</i>", "<i>&beta;</i>"},
     {"<i>&epsilon;</i>", "<i>e</i>", "<i>r</i>"},
     {"&sigma;<sup><small>2</small></sup><sub><small>&epsilon;</small></sub>",
      "&sigma;<sup><small>2</small></sup><sub><small>e</small></sub>", "&tau;<sub><small>&pi;</small></sub>"}},
};
constexpr const char* kSubscripts[4] = {"ijk", "mij", "tij", "mti"};

}  // namespace

void setsymbols() {
  // The result indexes kSubscripts directly, so it must lie in 0..3.
  const int type = veq::symboltype(mdm.mdmtype);
  // Types 1 and 3 take the row with a measurement model, where P moves from level 1 to level 2. In
  // text mode type 3 gives Psi, P, B with mti, while type 2 gives P, B, G with tij.
  const int measure = (type == 1 || type == 3) ? 1 : 0;
  const Symbols& s = veq::symbolset(kText, kHtml, measure);
  notation.l1coef = s.coef[0];
  notation.l2coef = s.coef[1];
  notation.l3coef = s.coef[2];
  notation.l1resid = s.resid[0];
  notation.l2resid = s.resid[1];
  notation.l3resid = s.resid[2];
  notation.sigma2name = s.var[0];
  notation.taupiname = s.var[1];
  notation.taubetaname = s.var[2];
  notation.subscripts = kSubscripts[type];
}

}  // namespace veq3
