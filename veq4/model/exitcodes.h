// VEQ4's exit codes. Codes 0-10 and 100 mean the same in every program and are named in
// common/run/fatal.h; 11-16 are VEQ4's own (their messages: see the exit table below).
#pragma once
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace veq4 {

enum Veq4ExitCode : int {
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitStartValues = 13,
  kExitNoResponse = 14,
  kExitCovComp = 15,
  kExitNoSigma2Df = 16,
};

}  // namespace veq4
