/*
 * Rebuilds the four label lists from the model specification in one nested walk over coefficients,
 * their level-2 terms and the level-3 terms of each. The term counter t runs on across
 * coefficients, so it matches the term numbering of mspec. The header names, mspec and the
 * notation symbols are only read here and must be set first.
 */
#include "nokt2/model/labels.h"

#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "nokt2/model/modelspec.h"
#include "nokt2/model/notation.h"

namespace nokt2 {

using veq::strfmt;

void buildlabels() {
  fixedlabels.clear();
  coeflabels.clear();
  termlabels.clear();
  termsymbols.clear();
  const std::vector<int> coefs = coefvariables();
  const bool html = veq::htmlmode != 0;
  int t = 0;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    const int c = gi + coefbase();
    const char* name = mdm.l1names[static_cast<size_t>(coefs[g])].c;
    const char* pi = notation.pi.c_str();
    std::string coef;
    if (coefs[g] == 0)
      coef = html ? strfmt("%8.8s, %s<sub><small><i>%d</i></small></sub>", name, pi, c)
                  : strfmt("      %8.8s, %s%1.1d", name, pi, c);
    else
      coef = html ? strfmt("%8.8s slope, %s<sub><small><i>%d</i></small></sub>", name, pi, c)
                  : strfmt("%8.8s slope, %s%1.1d", name, pi, c);
    coeflabels.push_back(coef);
    for (int l = 0; l < mspec.nl2terms[g]; ++l, ++t) {
      const int tl = l + termbase();
      const char* zname = mdm.l2names[static_cast<size_t>(mspec.l2at(gi, l))].c;
      // Written with a plain B in both output modes, unlike the coefficient and level-3 labels.
      const std::string term = strfmt("%8.8s, B%1.1d%1.1d", zname, c, tl);
      termlabels.push_back(term);
      termsymbols.push_back(strfmt("%1.1d%1.1d", c, tl));
      for (int j = 0; j < mspec.nl3terms[static_cast<size_t>(t)]; ++j) {
        const char* vname = mdm.l3names[static_cast<size_t>(mspec.l3at(t, j))].c;
        FixedEffectLabel f;
        f.coeflabel = coef;
        f.l2label = term;
        f.l3label = html ? strfmt("%s,%s<sub><small><i>%d%d%d</i></small></sub>", vname, notation.gamma.c_str(), c, tl, j)
                         : strfmt("%8.8s, %s%1.1d%1.1d%1.1d", vname, notation.gamma.c_str(), c, tl, j);
        f.coefname = l == 0 && j == 0 ? std::string(name, 12) : std::string(12, ' ');
        f.l2name = std::string(zname, 12);
        f.l3name = std::string(vname, 12);
        // Only the first two digits are shifted when an intercept is left out; j counts from 0.
        // Without a level-1 intercept the first effect is 100.
        f.symbol = strfmt("%1.1d%1.1d%1.1d", c, tl, j);
        fixedlabels.push_back(f);
      }
    }
  }
}

}  // namespace nokt2
