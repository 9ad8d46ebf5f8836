#include "nokt/model/runstate.h"

namespace nokt {

RunFiles runfiles;
MdmHeader mdm;
MultivarModelSpec mspec;
std::vector<FixedEffectLabel> fixedlabels;
std::vector<std::string> coeflabels;

std::vector<int> coefvariables() {
  std::vector<int> v;
  for (int k = 0; k < static_cast<int>(mspec.l1select.size()); ++k)
    if (mspec.l1select[static_cast<size_t>(k)] > 0) v.push_back(k);
  return v;
}

void allocmodelarrays() {
  const size_t w1 = static_cast<size_t>(mdm.n1) + 1;
  const size_t w2 = static_cast<size_t>(mdm.n2) + 1;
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
  mspec.l2used.assign(w2, 0);
  fixedlabels.clear();
  coeflabels.clear();
}

std::string l1name(int k) { return veq::leftnamestr(mdm.l1names[static_cast<size_t>(k)]); }
std::string l2name(int k) { return veq::leftnamestr(mdm.l2names[static_cast<size_t>(k)]); }

}  // namespace nokt
