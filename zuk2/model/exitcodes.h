// ZUK2's exit codes and their messages. Codes 0-10 and 100 mean the same in every program and
// are named in common/run/fatal.h; 11-16 are ZUK2's own.
#pragma once
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace zuk2 {

using veq::ExitCodeEntry;
using veq::ExitLine;
using veq::ExitTo;

enum Zuk2ExitCode : int {
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitStartValues = 13,
  kExitNoResponse = 14,
  kExitCovComp = 15,
  kExitNoSigma2Df = 16,
  // The level-1 weight matrix of a multinomial or ordinal record cannot be inverted. The message
  // is printed before the exit; the code has no row of its own ("Bad exit code 18").
  kExitCatSingular = 18,
};

namespace exitlines {
inline constexpr ExitLine kNoUnits[] = {{0, " No more %s-level groups left for analysis"}};
inline constexpr ExitLine kCovComp[] = {
    {0, "Something is the matter with %s."},
    {0, "%P is unable to estimate covariance components for the model specified. It is"},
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

// The codes whose message ZUK2 words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitNoUnits, "kExitNoUnits", ExitTo::kListing, exitlines::kNoUnits},
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, veq::sharedexitlines::kEofNamed},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, veq::sharedexitlines::kBatchLine},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, veq::sharedexitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, veq::sharedexitlines::kNotInvertible},
    {kExitStartValues, "kExitStartValues", ExitTo::kListing, veq::sharedexitlines::kStartValues},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, exitlines::kCovComp},
    {kExitNoSigma2Df, "kExitNoSigma2Df", ExitTo::kConsole, veq::sharedexitlines::kNoSigma2DfConsole},
};

// Every code ZUK2 ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows);
static_assert(veq::distinctexits(kExitTable));

}  // namespace zuk2
