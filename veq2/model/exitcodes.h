// VEQ2's exit codes and their messages. Codes 0-10 and 100 mean the same in every program and
// are named in common/run/fatal.h; 11-20 are VEQ2's own.
#pragma once
#include <string>

#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace veq2 {

using veq::ExitCodeEntry;
using veq::ExitLine;
using veq::ExitTo;

// Each code here has a row in kOwnExitRows whose name string repeats the identifier by hand, so a
// rename or a new code has to be made in both places. The enum is unscoped, so its values convert
// to int without a cast.
enum Veq2ExitCode : int {
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitZeroWeights = 13,
  kExitCovComp = 14,
  kExitNoResponse = 15,
  kExitStartValues = 16,
  kExitUserStop = 17,
  kExitNoSigma2Df = 18,
  kExitNoFixed = 19,
  kExitL1WeightSingular = 20,
};

namespace exitlines {
// The %s takes the level as text, so the code that ends the run has a string to supply, not a
// number.
inline constexpr ExitLine kNoUnits[] = {{0, " No more level-%s groups left for analysis!\n"}};
inline constexpr ExitLine kCmdFile[] = {{0, " Error in command file at line %s\n"}};
// %P is not a standard printf conversion, so these lines cannot go to printf as they stand. The
// number before each text is its indent: an item starts at 4, and its continuation lines at 7,
// which is 4 plus the three characters of "1. ", so wrapped text lines up under the item's first
// word.
inline constexpr ExitLine kCovComp[] = {
    {0, "%P is unable to estimate covariance components for the model specified. It is"},
    {0, "likely that either:"},
    {4, "1. one or more of the variance components is very close to zero and the"},
    {7, "reliability of the associated random effect is also close to zero, or"},
    {4, "2. there is a collinearity or multicollinearity among the random effects. In"},
    {7, "this case, the estimated correlations among the random effects would"},
    {7, "be close to 1.0, or"},
    {4, "3. one or more of the OLS level-1 regressions produced extreme values."},
    {7, "Review the OLS estimates for all groups. If this is the source of the"},
    {7, "problem, use the fixtau=5 option to manually reset the tau(0) matrix."},
    {-1, ""},
    {0, "The model should be respecified.  One (or more) of the random effects must be\n"},
    {0, "either deleted from the model or treated as fixed."}};
// Here the continuation of item 2 is indented by three spaces inside the text, the width of "2) ",
// and its number stays 0.
inline constexpr ExitLine kStartValues[] = {
    {0, "%P is unable to compute starting values based on the specified model."},
    {0, "Every level-1 predictor matrix is near singular."},
    {0, "1) Center one or more level-1 predictors."},
    {0, "2) One (or more) of the random effects should be either deleted from the model"},
    {0, "   or treated as fixed."}};
// One sentence runs across both entries with no space at the break, so joining them into one line
// would need a space added.
inline constexpr ExitLine kNoSigma2Df[] = {
    {0, "There are no degrees of freedom to estimate sigma_squared. Set %S"},
    {0, "to a constant, or delete one or more of the random effects from the model."}};
// Its row sends it to the listing, like the other messages above that advise a change of model;
// kNoUnits and kCmdFile go to the console.
inline constexpr ExitLine kL1WeightSingular[] = {
    {0, "The level-1 weight matrix is near singular.  You may wish to simplify the"},
    {0, "model by:"},
    {0, "a) reducing the number of categories;"},
    {0, "b) reducing the number of random effects."}};
}  // namespace exitlines

// The codes whose message VEQ2 words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitNoUnits, "kExitNoUnits", ExitTo::kConsole, exitlines::kNoUnits},
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, veq::sharedexitlines::kEof},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, exitlines::kCmdFile},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, veq::sharedexitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, veq::sharedexitlines::kNotInvertible},
    {kExitZeroWeights, "kExitZeroWeights", ExitTo::kConsole, veq::sharedexitlines::kZeroWeights},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, exitlines::kCovComp},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitStartValues, "kExitStartValues", ExitTo::kListing, exitlines::kStartValues},
    {kExitUserStop, "kExitUserStop", ExitTo::kConsole, veq::sharedexitlines::kInterrupted},
    {kExitNoSigma2Df, "kExitNoSigma2Df", ExitTo::kListing, exitlines::kNoSigma2Df},
    {kExitNoFixed, "kExitNoFixed", ExitTo::kConsole, veq::sharedexitlines::kNoFixed},
    {kExitL1WeightSingular, "kExitL1WeightSingular", ExitTo::kListing, exitlines::kL1WeightSingular},
};

// Every code VEQ2 ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows);
// Checked by the compiler on the joined table, so a code used twice stops the build instead of
// showing up in a run. The rows must therefore stay constant expressions.
static_assert(veq::distinctexits(kExitTable));

// Ends the run with code 100 naming a step this build does not have.
[[noreturn]] inline void notbuilt(const char* what) {
  // The function is declared noreturn, so fatalexit must not come back. what must not be null,
  // because a std::string is built from it; "X" gives "X is not available in this version of
  // VEQ2."
  veq::fatalexit(veq::kExitMessage, std::string(what) + " is not available in this version of VEQ2.");
}

}  // namespace veq2
