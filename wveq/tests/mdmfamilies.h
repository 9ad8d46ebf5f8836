// The ASCII builds of the bundled examples as a Make-MDM dialog would be filled for them: per
// family the raw files (one per level slot), formats and variable names of each level slot, and the indicators.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "wveq/mdmbuild/buildspec.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"

namespace wveqtest {

struct AsciiSlot {
  const char* file;
  const char* format;
  std::vector<const char*> names;
};

struct AsciiFamily {
  const char* example;  // NAME.mdmt of the examples
  int type;
  std::vector<AsciiSlot> files;
  std::vector<int> indicators;  // level-1 variables that are occasion indicators
};

inline const std::vector<AsciiFamily>& asciifamilies() {
  static const std::vector<AsciiFamily> kFamilies = {
      {"demo", wveq::kVeq2, {{"demo_l1.dat", "(A6,3F10.4)", {"Y", "X", "Z"}}, {"demo_l2.dat", "(A6,F10.4)", {"W"}}}, {}},
      {"demo3",
       wveq::kVeq3,
       {{"demo3_l1.dat", "(A6,A6,2F10.4)", {"Y", "X"}},
        {"demo3_l2.dat", "(A6,A6,F10.4)", {"W"}},
        {"demo3_l3.dat", "(A6,F10.4)", {"Z"}}},
       {}},
      {"pers",
       wveq::kNokt,
       {{"pers_l1.dat", "(A4,3F10.4,4F4.0)", {"Y", "TIME", "X", "O1", "O2", "O3", "O4"}},
        {"pers_l2.dat", "(A4,F10.4)", {"W"}}},
       {3, 4, 5, 6}},
      {"occ",
       wveq::kNokt2,
       {{"occ_l1.dat", "(A3,A4,2F10.4,4F4.0)", {"Y", "TIME", "O1", "O2", "O3", "O4"}},
        {"occ_l2.dat", "(A3,A4,F10.4)", {"W"}},
        {"occ_l3.dat", "(A3,F10.4)", {"G"}}},
       {2, 3, 4, 5}},
      {"cross",
       wveq::kZuk2,
       {{"cross_l1.dat", "(A4,A4,2F8.4)", {"SCORE", "SES"}},
        {"cross_row.dat", "(A4,2F8.4)", {"W1", "W2"}},
        {"cross_col.dat", "(A4,F8.4)", {"Z1"}}},
       {}},
      {"cross3",
       wveq::kZuk3,
       {{"cross3_l1.dat", "(3A4,2F8.3)", {"Y", "X"}},
        {"cross3_row.dat", "(A4,F8.3)", {"W"}},
        {"cross3_col.dat", "(2A4,F8.3)", {"V"}},
        {"cross3_clus.dat", "(A4,F8.3)", {"Z"}}},
       {}},
      {"demo4",
       wveq::kVeq4,
       {{"demo4_l1.dat", "(A6,A6,A6,2F10.4)", {"Y", "X"}},
        {"demo4_l2.dat", "(A6,A6,A6,F10.4)", {"W"}},
        {"demo4_l3.dat", "(A6,A6,F10.4)", {"Z"}},
        {"demo4_l4.dat", "(A6,F10.4)", {"V"}}},
       {}},
      {"rowcol",
       wveq::kVeqzuk,
       {{"rowcol_l1.dat", "(A4,2F10.4)", {"Y", "X"}},
        {"rowcol_l2.dat", "(3A4,F10.4)", {"X2"}},
        {"rowcol_row.dat", "(A4,F10.4)", {"W1"}},
        {"rowcol_col.dat", "(A4,F10.4)", {"Z1"}}},
       {}},
  };
  return kFamilies;
}

// Fills the build specification and the form as the ASCII dialog and its labels dialogs would.
inline void fillascii(const AsciiFamily& f, wveq::MdmForm& form, const std::string& mdmname) {
  using namespace wveq;
  setmodeltype(f.type);
  settypedefaults();
  buildspec.rawtype = kKindAscii;
  form.mdmname = mdmname;
  for (size_t s = 0; s < f.files.size(); ++s) {
    const AsciiSlot& sl = f.files[s];
    form.files[s] = sl.file;
    form.formats[s] = sl.format;
    form.nvars[s] = static_cast<int>(sl.names.size());
    RawFileDict& d = buildspec.dict[s];
    d.rawnvars = form.nvars[s];
    allocrawvars(true, static_cast<int>(s));
    for (size_t i = 0; i < sl.names.size(); ++i) {
      std::strncpy(d.varnames[i].c, sl.names[i], 12);
      d.marks[i] = kMarkMdm;
    }
  }
  if (!f.indicators.empty()) {
    buildspec.indicatormarks.assign(f.files[0].names.size(), 0);
    for (int i : f.indicators) buildspec.indicatormarks[static_cast<size_t>(i)] = 1;
  }
}

}  // namespace wveqtest
