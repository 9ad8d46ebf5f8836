// VEQZUK's exit codes and their messages. Codes 0-10 and 100 mean the same in every program and
// are named in common/run/fatal.h; 11-16 are VEQZUK's own. VEQZUK has no message of its own for
// codes 2 and 7 ("Bad exit code"); code 4 names the file whose end came too soon.
#pragma once
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace veqzuk {

using veq::ExitCodeEntry;
using veq::ExitLine;
using veq::ExitTo;

enum VeqzukExitCode : int {
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitNoResponse = 14,
  kExitCovComp = 15,
  kExitNoSigma2Df = 16,
};

namespace exitlines {
inline constexpr ExitLine kCovComp[] = {
    {0, "BAD %s MODEL!"},
    {0, "VEQ-ZUK is unable to estimate covariance components for the model specified. It is"},
    {0, "likely that either:"},
    {-1, ""},
    {0, "    1. one or more of the variance components is very close to zero and the"},
    {0, "       reliability of the associated random effect is also close to zero, or"},
    {0, "    2. there is a collinearity or multicollinearity among the random effects. In"},
    {0, "       this case, the estimated correlations among the random effects would"},
    {0, "       be close to 1.0, or"},
    {-1, ""},
    {0, "The model should be respecified.  One (or more) of the random effects must be"},
    {0, "either deleted from the model or treated as fixed."}};
}  // namespace exitlines

// The codes whose message VEQZUK words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, veq::sharedexitlines::kEofNamed},
    {veq::kExitL1Order, "kExitL1Order", ExitTo::kConsole, veq::sharedexitlines::kL1OrderSsm},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, veq::sharedexitlines::kBatchLine},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, veq::sharedexitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, veq::sharedexitlines::kNotInvertible},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, exitlines::kCovComp},
    {kExitNoSigma2Df, "kExitNoSigma2Df", ExitTo::kConsole, veq::sharedexitlines::kNoSigma2DfConsole},
};
inline constexpr int kReplacedSharedRows[] = {veq::kExitL1Order, veq::kExitFormat};

// Every code VEQZUK ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows, kReplacedSharedRows);
static_assert(veq::distinctexits(kExitTable));

}  // namespace veqzuk
