// NOKT's exit codes and their messages. Codes 0-10 and 100 mean the same in every program and
// are named in common/run/fatal.h; 11-19 are NOKT's own.
#pragma once
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace nokt {

using veq::ExitCodeEntry;
using veq::ExitLine;
using veq::ExitTo;

// Each of these nine codes has one row in kOwnExitRows, which ties it to its message and to the
// console or the listing. A new code needs a number no other row uses and a row of its own there.
// The enum is unscoped with int as its base, so its values convert to int without a cast.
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
// Belongs to the shared code veq::kExitNoUnits, not to one of the codes above: the first three
// rows of kOwnExitRows give shared codes a message chosen here.
inline constexpr ExitLine kTooManyL1[] = {{0, " More level-1 records per level-2 than specified in input\n"}};
// The entries are in reading order. A numbered cause runs over several entries whose continuation
// lines are indented to match, so insert or remove a cause as a whole block.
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
// Remedy 2 takes two entries; the three leading blanks of the second align it with the text after
// the number.
inline constexpr ExitLine kStartValues[] = {
    {0, "NOKT is unable to compute starting values based on the specified model."},
    {0, "Every level-1 predictor matrix was near singular."},
    {0, "1) Center one or more level-1 predictors."},
    {0, "2) One (or more) of the random effects should be either deleted from the model"},
    {0, "   or treated as fixed."}};
// The second entry holds the only %s of the message, in the place of the predictor to fix or
// remove. Code that ends the run with kExitNotInvariant has to supply that one string, and a
// rewording must keep exactly one %s.
inline constexpr ExitLine kNotInvariant[] = {
    {0, "(At least) one of your level-1 random predictors is not subject-invariant.\n"},
    {0, "Please either fix %s or remove it from the model.\n"}};
}  // namespace exitlines

// The codes whose message NOKT words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitNoUnits, "kExitNoUnits", ExitTo::kConsole, exitlines::kTooManyL1},
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, veq::sharedexitlines::kEof},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, veq::sharedexitlines::kBatchLine},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, veq::sharedexitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, veq::sharedexitlines::kNotInvertible},
    {kExitZeroWeights, "kExitZeroWeights", ExitTo::kConsole, veq::sharedexitlines::kZeroWeights},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, exitlines::kCovComp},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitStartValues, "kExitStartValues", ExitTo::kListing, exitlines::kStartValues},
    {kExitInterrupted, "kExitInterrupted", ExitTo::kConsole, veq::sharedexitlines::kInterrupted},
    {kExitFisher, "kExitFisher", ExitTo::kListing, veq::sharedexitlines::kFisher},
    {kExitNotInvariant, "kExitNotInvariant", ExitTo::kConsole, exitlines::kNotInvariant},
};

// Every code NOKT ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows);
// Evaluated by the compiler on the joined table, not on kOwnExitRows alone, so NOKT's rows and the
// shared ones are tested together. When the test fails, no source file that includes this header
// compiles.
static_assert(veq::distinctexits(kExitTable));

}  // namespace nokt
