/*
 * Defines the objects that hold the state of a run and prepares the model specification;
 * allocmodelarrays sizes it from mdm, so the header must be read first.
 */
#include "nokt/model/runstate.h"

namespace nokt {

RunFiles runfiles;
MdmHeader mdm;
MultivarModelSpec mspec;
std::vector<FixedEffectLabel> fixedlabels;
std::vector<std::string> coeflabels;

std::vector<int> coefvariables() { return veq::multivar::coefvariables(mspec); }

void allocmodelarrays() {
  mspec = MultivarModelSpec{};
  veq::multivar::sizelevel2model(mspec, mdm.n1, mdm.n2);
  // One entry extra, so that variables 1 to n2 index directly.
  mspec.l2used.assign(static_cast<size_t>(mdm.n2) + 1, 0);
  fixedlabels.clear();
  coeflabels.clear();
}

std::string l1name(int k) { return veq::leftnamestr(mdm.l1names[static_cast<size_t>(k)]); }
std::string l2name(int k) { return veq::leftnamestr(mdm.l2names[static_cast<size_t>(k)]); }

}  // namespace nokt
