// VEQ4's exit codes and their messages. Codes 0-10 and 100 mean the same in every program and are
// named in common/run/fatal.h; 11-16 are VEQ4's own.
#pragma once
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace veq4 {

using veq::ExitCodeEntry;
using veq::ExitLine;
using veq::ExitTo;

enum Veq4ExitCode : int {
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitStartValues = 13,
  kExitNoResponse = 14,
  kExitCovComp = 15,
  kExitNoSigma2Df = 16,
};

namespace exitlines {
inline constexpr ExitLine kNotInvertible[] = {{0, "Matrix %s is not invertible.  Unable to continue"}};
inline constexpr ExitLine kStartValues[] = {
    {0, "%P is unable to compute starting values based on the specified model."},
    {0, "Every level-%s predictor matrix was near singular."},
    {0, "1) Center one or more level-%s predictors."},
    {0, "2) One (or more) of the random effects should be either deleted from the model"},
    {4, "or treated as fixed."}};
inline constexpr ExitLine kNoSigma2Df[] = {
    {0, "There are no degrees of freedom to estimate %S. Set %S"},
    {0, "to a constant, or delete one or more of the random effects from the model."}};
}  // namespace exitlines

// The codes whose message VEQ4 words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitNoUnits, "kExitNoUnits", ExitTo::kListing, veq::sharedexitlines::kNoUnits},
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, veq::sharedexitlines::kEofNamed},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, veq::sharedexitlines::kBatchLine},
    {veq::kExitL1Order, "kExitL1Order", ExitTo::kConsole, veq::sharedexitlines::kL1OrderSsm},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, veq::sharedexitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, exitlines::kNotInvertible},
    {kExitStartValues, "kExitStartValues", ExitTo::kListing, exitlines::kStartValues},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, veq::sharedexitlines::kCovComp},
    {kExitNoSigma2Df, "kExitNoSigma2Df", ExitTo::kListing, exitlines::kNoSigma2Df},
};
// VEQ4 names the MDM file of the level-1 order message in its own words.
inline constexpr int kReplacedSharedRows[] = {veq::kExitL1Order};

// Every code VEQ4 ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows, kReplacedSharedRows);
static_assert(veq::distinctexits(kExitTable));

}  // namespace veq4
