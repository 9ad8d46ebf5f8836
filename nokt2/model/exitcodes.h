// NOKT2's exit codes and their messages. Codes 0-10 and 100 mean the same in every program and
// are named in common/run/fatal.h; 11-18 are NOKT2's own.
#pragma once
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace nokt2 {

using veq::ExitCodeEntry;
using veq::ExitLine;
using veq::ExitTo;

enum Nokt2ExitCode : int {
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitStartValues = 13,
  kExitNoResponse = 14,
  kExitCovComp = 15,
  kExitNoSigma2Df = 16,
  kExitNotInvariant = 17,
  kExitFisher = 18,
};

namespace exitlines {
inline constexpr ExitLine kNoUnits[] = {{0, " No more level-%s groups left for analysis"}};
inline constexpr ExitLine kFixedSingular[] = {
    {0, "There is a problem in the fixed portion of the model.  A near singularity is"},
    {0, "likely.  Possible sources are a collinearity or multicollinearity among the"},
    {0, "predictors.  We suggest that you examine a correlation matrix among the fixed"},
    {0, "effect predictors.\n"}};
inline constexpr ExitLine kNotInvertible[] = {{0, "Matrix %s is not invertible. Unable to continue"}};
inline constexpr ExitLine kStartValues[] = {
    {0, "NOKT2 is unable to compute starting values based on the specified model."},
    {0, "Every level-%s predictor matrix was near singular."},
    {0, "1) Center one or more level-%s predictors."},
    {0, "2) One (or more) of the random effects should be either deleted from the model"},
    {0, "   or treated as fixed."}};
inline constexpr ExitLine kCovComp[] = {
    {0, "NOKT2 is unable to estimate covariance components for the model specified. It is"},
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
inline constexpr ExitLine kNoSigma2Df[] = {
    {0, "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared"},
    {0, "to a constant, or delete one or more of the random effects from the model."}};
inline constexpr ExitLine kNotInvariant[] = {
    {0, "(At least) one of your level-1 random predictors is not subject-invariant."},
    {0, "Please either fix %s or remove it from the model."}};
inline constexpr ExitLine kFisher[] = {
    {0, "The Fisher scoring algorithm is unable to produce acceptable estimates of the"},
    {0, "variance-covariance components. It is possible that the model you have fit"},
    {0, "is too complex for the data at hand."}};
}  // namespace exitlines

// The codes whose message NOKT2 words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitNoUnits, "kExitNoUnits", ExitTo::kListing, exitlines::kNoUnits},
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, veq::sharedexitlines::kEofNamed},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, veq::sharedexitlines::kBatchLine},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, exitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, exitlines::kNotInvertible},
    {kExitStartValues, "kExitStartValues", ExitTo::kListing, exitlines::kStartValues},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, exitlines::kCovComp},
    {kExitNoSigma2Df, "kExitNoSigma2Df", ExitTo::kListing, exitlines::kNoSigma2Df},
    {kExitNotInvariant, "kExitNotInvariant", ExitTo::kListing, exitlines::kNotInvariant},
    {kExitFisher, "kExitFisher", ExitTo::kListing, exitlines::kFisher},
};

// Every code NOKT2 ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows);
static_assert(veq::distinctexits(kExitTable));

}  // namespace nokt2
