// What the end-to-end tests of nokt and nokt2 share: the creation templates of their fixtures and a
// run of a program in a test folder.
#pragma once
#include <string>
#include <vector>

#include "runprog.h"

namespace e2e {

// nokt's template of the Orthodont fixture (tests/data/nokt/orth1.sav, orth2.sav; see
// tools/nokt/orthodont_ar1.R): DISTANCE, AGE, O1..O4 by person, MALE; the MDM file o.mdm.
std::string orthodonttemplate();
// nokt2's ASCII template of its fixture (tests/data/nokt2): SCORE TIME XV O1..O4, W1 W2, Z1 Z2;
// the level-1 file l1 (default the fixture's), the MDM file data.mdm.
std::string nokt2template(const std::string& l1 = "");
// prog -nowait args in the folder of w.
ProgResult runin(const WorkDir& w, const std::string& prog, const std::vector<std::string>& args);

// The number after the first occurrence of key in text at or after from (NaN when none).
double after(const std::string& text, const std::string& key, size_t from);

}  // namespace e2e
