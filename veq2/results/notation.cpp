/*
 * Fills the global notation with one row of symbols, from the text or the HTML table. setsymbols
 * leaves the choice of table and row to veq::symbolset and copies the result into strings. It has
 * to run after htmlmode and mdmflags.mdmtype are set and before a report routine prints, and again
 * when either of them changes.
 */
#include "veq2/results/notation.h"

#include "common/run/fatal.h"
#include "common/report/notation.h"
#include "common/report/output.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

Notation notation;

namespace {

// A row fills either coef or coef2: the first three rows leave coef2 empty, the last leaves coef
// empty.
struct SymbolSet {
  const char *coef, *coef2, *gamma, *e, *u, *sigma2, *tau, *sub;
};

// Per MDM type 0..3: text and HTML symbols.
constexpr SymbolSet kText[4] = {
    {"B", "", "G", "r", "u", "sigma^2", "tau", "ij"},
    {"Psi", "", "G", "e", "u", "sigma^2(epsilon)", "tau", "mj"},
    {"P", "", "B", "e", "r", "sigma^2", "tau", "ti"},
    {"", "B", "P", "e", "r", "sigma^2(epsilon)", "sigma^2(e)", "mt"},
};
constexpr SymbolSet kHtml[4] = {
    {"<i>&beta;</i>", "", "<i>&gamma;</i>", "<i>r</i>", "<i>u</i>", "&sigma;<sup>2</sup>", "&tau;", "ij"},
    {"<i>&psi;</i>", "", "<i>&gamma;</i>", "<i>e</i>", "<i>u</i>", "&sigma;<sup>2</sup><sub>&epsilon;</sub>", "&tau;",
     "mj"},
    {"<i>&pi;</i>", "", "<i>&beta;</i>", "<i>e</i>", "<i>r</i>", "&sigma;<sup>2</sup>", "&tau;", "ti"},
    {"", "<i>&beta;</i>", "<i>&pi;</i>", "<i>e</i>", "<i>r</i>", "&sigma;<sup>2</sup><sub>&epsilon;</sub>",
     "&sigma;<sup>2</sup><sub>e</sub>", "mt"},
};

}  // namespace

void setsymbols() {
  const SymbolSet& s = veq::symbolset(kText, kHtml, veq::symboltype(mdmflags.mdmtype));
  notation.symcoef = s.coef;
  notation.symcoef2 = s.coef2;
  notation.symgamma = s.gamma;
  notation.syme = s.e;
  notation.symu = s.u;
  notation.symsigma2 = s.sigma2;
  notation.symtau = s.tau;
  notation.symsub = s.sub;
  notation.symrho = veq::htmlmode ? "&rho;" : "Rho";
  veq::sigma2symbol = notation.symsigma2;
}

}  // namespace veq2
