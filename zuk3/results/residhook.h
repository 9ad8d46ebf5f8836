// The residual files of a ZUK3 fit: what the run state holds and what the fit returned after
// its last iteration, handed to the residual-file writer.
#pragma once

#include "zuk3/estimation/fitreports.h"
#include "zuk3/results/residfiles.h"

namespace zuk3 {

// The writer's input from the run state (files, kinds, selections, labels) and the fit's record
// (estimates, EB residuals, posterior variances, the records and units kept).
ResidInput residinput(const FitResult& fit);
// The files the run asks for (RESFIL1:, RESROW:, RESCOL:, RESCLUS:), written from residinput().
void writefitresidfiles(const FitResult& fit);

}  // namespace zuk3
