// The parts of the repeated-measures programs' listings that read alike in both: the
// specifications of the run and a fixed effect's row of the HTML table.
#pragma once
#include <cstdio>
#include <string>

#include "common/multivariate/mvmodel.h"

namespace veq::multivar {

// "SPECIFICATIONS FOR THIS <program> RUN": title, files, the largest numbers of units of each
// level (level 3 when N3 >= 0), the iterations and the outcome, up to the fixed-effects heading.
void writespecifications(const char* program, const Level2Model& m, const OccasionHeader& h, const std::string& mdmname,
                         const std::string& cmdecho, long N3);

// One fixed effect in the HTML table: label, coefficient, standard error, t ratio, then the df
// and p-value, or "Unable to compute" across both.
void fixedeffectrowhtml(FILE* fp, const char* style, const std::string& label, double g, double se, double t, int df,
                        double p, bool unable);

}  // namespace veq::multivar
