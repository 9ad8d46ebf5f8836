// VEQ4's analysis: the MDM header, the model from the command file, the listing with its run
// header and specification section, newcmd.veq, then the estimation.
#pragma once

namespace veq4 {

// The analysis of runfiles.mdmname with runfiles.cmdname; ends the run through fatalexit.
[[noreturn]] void runanalysis();
// The model's counts from the term tables: random coefficients of each level, fixed effects.
void countmodel();
// The switch to penalized quasi-likelihood: a Bernoulli or Poisson model with macro iterations.
void setrunflags();

}  // namespace veq4
