#include "nokt/model/runstate.h"

namespace nokt {

RunFiles runfiles;
MdmHeader mdm;
MultivarModelSpec spec;
std::vector<FixedEffectLabel> fixedlabels;
std::vector<std::string> coeflabels;

std::vector<int> coefvariables() {
  std::vector<int> v;
  for (int k = 0; k < static_cast<int>(spec.l1select.size()); ++k)
    if (spec.l1select[static_cast<size_t>(k)] > 0) v.push_back(k);
  return v;
}

void allocmodelarrays() {
  const size_t w1 = static_cast<size_t>(mdm.n1) + 1;
  const size_t w2 = static_cast<size_t>(mdm.n2) + 1;
  spec = MultivarModelSpec{};
  spec.l1select.assign(w1, 0);
  spec.l1center.assign(w1, 0);
  spec.coefcenter.assign(w1, 0);
  spec.timevar.assign(w1, 0);
  spec.fixedcoef.assign(w1, 0);
  spec.nl2terms.assign(w1, 0);
  spec.l2width = static_cast<int>(w2);
  spec.l2map.assign(w1 * w2, -99);
  spec.l2center.assign(w2, 0);
  spec.l2used.assign(w2, 0);
  fixedlabels.clear();
  coeflabels.clear();
}

std::string l1name(int k) { return veq::leftnamestr(mdm.l1names[static_cast<size_t>(k)]); }
std::string l2name(int k) { return veq::leftnamestr(mdm.l2names[static_cast<size_t>(k)]); }

}  // namespace nokt
