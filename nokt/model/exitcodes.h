// NOKT's exit codes and their messages. Codes 0-10 and 100 mean the same in every program and
// are named in common/run/fatal.h; 11-19 are NOKT's own.
#pragma once
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace nokt {

using veq::ExitCodeEntry;
using veq::ExitLine;
using veq::ExitTo;

enum NoktExitCode : int {
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitZeroWeights = 13,
  kExitCovComp = 14,
  kExitNoResponse = 15,
  kExitStartValues = 16,
  kExitInterrupted = 17,
  kExitFisher = 18,
  kExitNotInvariant = 19,
};

namespace exitlines {
inline constexpr ExitLine kTooManyL1[] = {{0, " More level-1 records per level-2 than specified in input\n"}};
inline constexpr ExitLine kEof[] = {{0, " Unexpected end of file on read\n"}};
inline constexpr ExitLine kNotInvertible[] = {{0, "Matrix %s is not invertible. Unable to continue"}};
inline constexpr ExitLine kZeroWeights[] = {{0, "Sum of level-%1.1s weights is zero. Unable to continue\n"}};
inline constexpr ExitLine kCovComp[] = {
    {0, "NOKT is unable to estimate covariance components for the model specified. It is"},
    {0, "likely that either:"},
    {-1, ""},
    {0, "    1. one or more of the variance components is very close to zero and the"},
    {0, "       reliability of the associated random effect is also close to zero, or"},
    {0, "    2. there is a collinearity or multicollinearity among the random effects. In"},
    {0, "       this case, the estimated correlations among the random effects would"},
    {0, "       be close to 1.0, or"},
    {0, "    3. one or more of the OLS level-1 regressions produced extreme values."},
    {0, "       Review the OLS estimates for all groups. If this is the source of the"},
    {0, "       problem, use the fixtau=5 option to manually reset the tau(0) matrix."},
    {-1, ""},
    {0, "The model should be respecified.  One (or more) of the random effects must be"},
    {0, "either deleted from the model or treated as fixed."}};
inline constexpr ExitLine kStartValues[] = {
    {0, "NOKT is unable to compute starting values based on the specified model."},
    {0, "Every level-1 predictor matrix was near singular."},
    {0, "1) Center one or more level-1 predictors."},
    {0, "2) One (or more) of the random effects should be either deleted from the model"},
    {0, "   or treated as fixed."}};
inline constexpr ExitLine kInterrupted[] = {{0, "Program interrupted by user\n"}};
inline constexpr ExitLine kFisher[] = {
    {0, "The Fisher scoring algorithm is unable to produce acceptable estimates of the"},
    {0, "variance-covariance components. It is possible that the model you have fit"},
    {0, "is too complex for the data at hand."}};
inline constexpr ExitLine kNotInvariant[] = {
    {0, "(At least) one of your level-1 random predictors is not subject-invariant.\n"},
    {0, "Please either fix %s or remove it from the model.\n"}};
}  // namespace exitlines

// The codes whose message NOKT words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitNoUnits, "kExitNoUnits", ExitTo::kConsole, exitlines::kTooManyL1},
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, exitlines::kEof},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, veq::sharedexitlines::kBatchLine},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, veq::sharedexitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, exitlines::kNotInvertible},
    {kExitZeroWeights, "kExitZeroWeights", ExitTo::kConsole, exitlines::kZeroWeights},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, exitlines::kCovComp},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitStartValues, "kExitStartValues", ExitTo::kListing, exitlines::kStartValues},
    {kExitInterrupted, "kExitInterrupted", ExitTo::kConsole, exitlines::kInterrupted},
    {kExitFisher, "kExitFisher", ExitTo::kListing, exitlines::kFisher},
    {kExitNotInvariant, "kExitNotInvariant", ExitTo::kConsole, exitlines::kNotInvariant},
};

// Every code NOKT ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows);
static_assert(veq::distinctexits(kExitTable));

}  // namespace nokt
