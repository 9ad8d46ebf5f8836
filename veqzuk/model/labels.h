// The labels of a VEQZUK model's parameters: the factor names of the random effects and the row
// labels of the fixed effects that the hypothesis questions and the report tables print.
#pragma once

namespace veqzuk {

// The factor names of the random effects of Tau, Omega and Delta (names with their blanks).
void buildrandomnames();
// The heading, sub-heading, row and symbol labels of the fixed effects (needs the notation).
void buildfixedlabels();

}  // namespace veqzuk
