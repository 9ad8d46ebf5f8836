/*
 * Holds the model specification and the label lists, with small look-ups on them. allocmodelarrays
 * takes its sizes from mdm and so must follow the reading of the header. It also empties the
 * labels, which buildlabels then has to make again.
 */
#include "nokt2/model/modelspec.h"

namespace nokt2 {

MultivarModelSpec mspec;
std::vector<FixedEffectLabel> fixedlabels;
std::vector<std::string> coeflabels;
std::vector<std::string> termlabels;
std::vector<std::string> termsymbols;

std::vector<int> coefvariables() { return veq::multivar::coefvariables(mspec); }

// With 2, 1 and 3 terms per coefficient, coefficient 2 starts at term 3.
int firstterm(int g) {
  int t = 0;
  for (int k = 0; k < g; ++k) t += mspec.nl2terms[static_cast<size_t>(k)];
  return t;
}

int coefbase() { return mspec.nointercept1 ? 1 : 0; }
int termbase() { return mspec.nointercept2 ? 1 : 0; }

void allocmodelarrays() {
  const size_t w1 = static_cast<size_t>(mdm.n1) + 1;
  const size_t w2 = static_cast<size_t>(mdm.n2) + 1;
  const size_t w3 = static_cast<size_t>(mdm.n3) + 1;
  mspec = MultivarModelSpec{};
  veq::multivar::sizelevel2model(mspec, mdm.n1, mdm.n2);
  mspec.l3width = static_cast<int>(w3);
  // Room for w1 * w2 terms, one per pair of a level-1 and a level-2 slot.
  mspec.l3map.assign(w1 * w2 * w3, -99);
  mspec.nl3terms.assign(w1 * w2, 0);
  mspec.fixedterm.assign(w1 * w2, 0);
  mspec.l3center.assign(w3, 0);
  fixedlabels.clear();
  coeflabels.clear();
  termlabels.clear();
  termsymbols.clear();
}

std::string l1name(int k) { return veq::leftnamestr(mdm.l1names[static_cast<size_t>(k)]); }
std::string l2name(int k) { return veq::leftnamestr(mdm.l2names[static_cast<size_t>(k)]); }
std::string l3name(int k) { return veq::leftnamestr(mdm.l3names[static_cast<size_t>(k)]); }

}  // namespace nokt2
