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
inline constexpr ExitLine kFixedSingular[] = {
    {0, "There is a problem in the fixed portion of the model.  A near singularity is"},
    {0, "likely.  Possible sources are a collinearity or multicollinearity among the"},
    {0, "predictors.  We suggest that you examine a correlation matrix among the fixed"},
    {0, "effect predictors.\n"}};
inline constexpr ExitLine kNotInvariant[] = {
    {0, "(At least) one of your level-1 random predictors is not subject-invariant."},
    {0, "Please either fix %s or remove it from the model."}};
}  // namespace exitlines

// The codes whose message NOKT2 words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitNoUnits, "kExitNoUnits", ExitTo::kListing, veq::sharedexitlines::kNoUnits},
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, veq::sharedexitlines::kEofNamed},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, veq::sharedexitlines::kBatchLine},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, exitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, veq::sharedexitlines::kNotInvertible},
    {kExitStartValues, "kExitStartValues", ExitTo::kListing, veq::sharedexitlines::kStartValues},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, veq::sharedexitlines::kCovComp},
    {kExitNoSigma2Df, "kExitNoSigma2Df", ExitTo::kListing, veq::sharedexitlines::kNoSigma2Df},
    {kExitNotInvariant, "kExitNotInvariant", ExitTo::kListing, exitlines::kNotInvariant},
    {kExitFisher, "kExitFisher", ExitTo::kListing, veq::sharedexitlines::kFisher},
};

// Every code NOKT2 ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows);
static_assert(veq::distinctexits(kExitTable));

}  // namespace nokt2
