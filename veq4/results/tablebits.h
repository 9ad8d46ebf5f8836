// Pieces the result tables of the four-level listing share: the row labels of the covariance
// matrices and of the fixed effects, and the listing's line break.
#pragma once
#include <string>

namespace veq4 {

// Text k of the label of row i of the level's random coefficients (level 1 TauPi, 2 TauBeta,
// 3 TauGamma); empty when the run has no such label.
const std::string& ranlabel(int level, int i, int k);
// Label k (0-2 the level-1, level-2, level-3 coefficient, 3 the fixed effect's own) of fixed
// effect g; empty when missing.
const std::string& gammalabel(int g, int k);
// A coefficient label is written only where a new coefficient begins; elsewhere it is blank.
bool blanklabel(const std::string& s);
// The "For" lines of fixed effect g's coefficient labels: text " For %s\n" (level 1), "   For %s\n"
// (level 2), "     For %s\n" (level 3) for the labels that are not blank.
void forlines(int g);
// The HTML label cell of fixed effect g up to its own label: the non-blank coefficient labels
// each on a line of their own, in a cell of the given style; with none, the cell is "<td>"
// when bareempty, else still styled.
void forcell(int g, const char* style, bool bareempty);
// A line break of the listing's mode.
void nl();

}  // namespace veq4
