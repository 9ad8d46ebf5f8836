#include "nokt2/model/modelspec.h"

namespace nokt2 {

MultivarModelSpec mspec;
std::vector<FixedEffectLabel> fixedlabels;
std::vector<std::string> coeflabels;
std::vector<std::string> termlabels;
std::vector<std::string> termsymbols;

std::vector<int> coefvariables() {
  std::vector<int> v;
  for (int k = 0; k < static_cast<int>(mspec.l1select.size()); ++k)
    if (mspec.l1select[static_cast<size_t>(k)] > 0) v.push_back(k);
  return v;
}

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
  mspec.l1select.assign(w1, 0);
  mspec.l1center.assign(w1, 0);
  mspec.coefcenter.assign(w1, 0);
  mspec.timevar.assign(w1, 0);
  mspec.fixedcoef.assign(w1, 0);
  mspec.nl2terms.assign(w1, 0);
  mspec.l2width = static_cast<int>(w2);
  mspec.l2map.assign(w1 * w2, -99);
  mspec.l2center.assign(w2, 0);
  mspec.l3width = static_cast<int>(w3);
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
