// The residual files of a ZUK3 fit: what the run state and the estimation state hold after the
// last iteration, handed to the residual-file writer.
#pragma once

#include "zuk3/results/residfiles.h"

namespace zuk3 {

// The writer's input from the run state (files, kinds, selections, labels) and est (estimates,
// EB residuals, posterior variances, est.resid).
ResidInput residinput();
// The files the run asks for (RESFIL1:, RESROW:, RESCOL:, RESCLUS:), written from residinput().
void writefitresidfiles();

}  // namespace zuk3
