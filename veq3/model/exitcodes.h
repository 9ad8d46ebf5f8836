// VEQ3's exit codes and their messages. Codes 0-10 and 100 mean the same in every program and
// are named in common/run/fatal.h; 11-18 are VEQ3's own.
#pragma once
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace veq3 {

using veq::ExitCodeEntry;
using veq::ExitLine;
using veq::ExitTo;

// The numbers run on from the shared 0-10, and each of them has its own row in kOwnExitRows. A new
// code needs a row there as well, otherwise the table holds no message for it.
enum Veq3ExitCode : int {
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitStartValues = 13,
  kExitNoResponse = 14,
  kExitCovComp = 15,
  kExitNoSigma2Df = 16,
  // Raised by postprocess when the equality constraints leave fewer than one gamma.
  kExitNoFixed = 17,
  kExitL1WeightSingular = 18,
};

namespace exitlines {
// inline gives the whole program one copy of this array, however many source files include the
// header. The text has no placeholders, so code 11 needs no arguments.
inline constexpr ExitLine kFixedSingular[] = {
    {0, "There is a problem in the fixed portion of the model.  A near singularity is"},
    {0, "likely.  Possible sources are a collinearity or multicollinearity among the"},
    {0, "predictors.  We suggest that you examine a correlation matrix among the fixed"},
    {0, "effect predictors.\n"}};
// Two of these lines hold a %s where the level goes, so whoever raises code 13 has to supply it,
// unlike for codes 11 and 18. The wording around the %s must keep fitting a bare level number.
inline constexpr ExitLine kStartValues[] = {
    {0, "VEQ3 is unable to compute starting values based on the specified model."},
    {0, "Every level-%s predictor matrix is near singular."},
    {0, "1) Center one or more level-%s predictors."},
    {0, "2) One (or more) of the random effects should be either deleted from the model"},
    {0, "   or treated as fixed."}};
inline constexpr ExitLine kL1WeightSingular[] = {
    {0, "The level-1 weight matrix is near singular.  You may wish to simplify the model by:"},
    {0, "a) reducing the number of categories;"},
    {0, "b) reducing the number of random effects."}};
}  // namespace exitlines

// The codes whose message VEQ3 words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitNoUnits, "kExitNoUnits", ExitTo::kListing, veq::sharedexitlines::kNoUnits},
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, veq::sharedexitlines::kEofNamed},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, veq::sharedexitlines::kBatchLine},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, exitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, veq::sharedexitlines::kNotInvertible},
    {kExitStartValues, "kExitStartValues", ExitTo::kListing, exitlines::kStartValues},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, veq::sharedexitlines::kCovComp},
    {kExitNoSigma2Df, "kExitNoSigma2Df", ExitTo::kListing, veq::sharedexitlines::kNoSigma2Df},
    {kExitNoFixed, "kExitNoFixed", ExitTo::kConsole, veq::sharedexitlines::kNoFixed},
    {kExitL1WeightSingular, "kExitL1WeightSingular", ExitTo::kListing, exitlines::kL1WeightSingular},
};

// Every code VEQ3 ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows);
// Evaluated during compilation, so a table that distinctexits rejects stops the build instead of
// surfacing in a run. This works only while the rows and the merged table stay constexpr.
static_assert(veq::distinctexits(kExitTable));

}  // namespace veq3
