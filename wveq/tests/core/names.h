// A small header of a chosen family for the logic tests: names and counts only.
#pragma once
#include <string>

#include "wveq/model/mdmheader.h"
#include "wveq/model/termpool.h"

namespace wveqtest {

// Sets the family and gives each level slot nvar variables named L<slot>V<i>.
inline void fakeheader(int type, int nvar = 3, int mdmtype = 0) {
  using namespace wveq;
  setmodeltype(type);
  mdm.mdmtype = mdmtype;
  for (int l = 0; l < mtype.nlevels; ++l) {
    LevelVarList& s = mdm.levels[static_cast<size_t>(l)];
    s.nvar = nvar;
    s.nnames = nvar + 1;
    s.varnames.assign(static_cast<size_t>(nvar) + 22, veq::blankname);
    s.varnames[0] = veq::rawname("INTRCPT" + std::to_string(l + 1));
    for (int i = 1; i <= nvar; ++i)
      s.varnames[static_cast<size_t>(i)] = veq::rawname("L" + std::to_string(l + 1) + "V" + std::to_string(i));
  }
  mdm.loaded = true;
  setsubscripts();
}

}  // namespace wveqtest
