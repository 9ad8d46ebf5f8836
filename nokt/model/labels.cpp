/*
 * Builds the display labels of the level-1 coefficients and their fixed effects from the model
 * specification. Each coefficient adds one entry to coeflabels, then one to fixedlabels per
 * level-2 term, so effects stay grouped by coefficient. Both lists are cleared first, so a
 * repeated call rebuilds them.
 */
#include "nokt/model/labels.h"

#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "nokt/model/notation.h"
#include "nokt/model/runstate.h"

namespace nokt {

using veq::strfmt;

void buildlabels() {
  fixedlabels.clear();
  coeflabels.clear();
  const std::vector<int> coefs = coefvariables();
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    // Coefficients are numbered from 1 when the equation has no intercept.
    const int c = gi + (mspec.nointercept1 ? 1 : 0);
    const char* name = mdm.l1names[static_cast<size_t>(coefs[g])].c;
    const char* pi = notation.pi.c_str();
    std::string coef;
    if (coefs[g] == 0)
      coef = veq::htmlmode ? strfmt("%8.8s, %s<sub><small><i>%d</i></small></sub>", name, pi, c)
                           : strfmt("      %8.8s, %s%1.1d", name, pi, c);
    else
      coef = veq::htmlmode ? strfmt("%8.8s slope, %s<sub><small><i>%d</i></small></sub>", name, pi, c)
                           : strfmt("%8.8s slope, %s%1.1d", name, pi, c);
    coeflabels.push_back(coef);
    // In plain mode, the second coefficient (gi 1) with l 2 ends in 12 after the beta symbol, or
    // in 22 without an intercept, since c is then 2.
    for (int l = 0; l < mspec.nl2terms[g]; ++l) {
      const int z = mspec.l2at(gi, l);
      const char* zname = mdm.l2names[static_cast<size_t>(z)].c;
      FixedEffectLabel f;
      f.coeflabel = coef;
      f.predlabel = veq::htmlmode
                        ? strfmt("%8.8s, %s<sub><small><i>%d%d</i></small></sub>", zname, notation.beta.c_str(), c, l)
                        : strfmt("%8.8s, %s%1.1d%1.1d", zname, notation.beta.c_str(), c, l);
      // Copies exactly 12 characters, so the name buffer must hold that many; later terms get 12
      // blanks.
      f.coefname = l == 0 ? std::string(name, 12) : std::string(12, ' ');
      f.l2name = std::string(zname, 12);
      f.symbol = strfmt("%1.1d%1.1d", gi % 10, l % 10);
      fixedlabels.push_back(f);
    }
  }
}

}  // namespace nokt
