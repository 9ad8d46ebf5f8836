// ZUK3's exit codes and their messages. Codes 0-10 and 100 mean the same in every program and
// are named in common/run/fatal.h; 11-16 are ZUK3's own. Codes 0 and 100 print their text and a
// line end even when the text is empty (the normal end is one empty line).
#pragma once
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace zuk3 {

using veq::ExitCodeEntry;
using veq::ExitLine;
using veq::ExitTo;

enum Zuk3ExitCode : int {
  kExitFixedSingular = 11,
  kExitNotInvertible = 12,
  kExitStartValues = 13,
  kExitNoResponse = 14,
  kExitCovComp = 15,
  kExitNoSigma2Df = 16,
};

namespace exitlines {
inline constexpr ExitLine kCallerLine[] = {{0, "%s\n"}};
}  // namespace exitlines

// The codes whose message ZUK3 words itself: {code, name, where the message goes, message}.
inline constexpr ExitCodeEntry kOwnExitRows[] = {
    {veq::kExitOk, "kExitOk", ExitTo::kConsole, exitlines::kCallerLine},
    {veq::kExitMessage, "kExitMessage", ExitTo::kConsole, exitlines::kCallerLine},
    {veq::kExitL1Order, "kExitL1Order", ExitTo::kConsole, veq::sharedexitlines::kL1OrderSsm},
    {veq::kExitNoUnits, "kExitNoUnits", ExitTo::kListing, veq::sharedexitlines::kNoUnits},
    {veq::kExitEof, "kExitEof", ExitTo::kConsole, veq::sharedexitlines::kEofNamed},
    {veq::kExitCmdFile, "kExitCmdFile", ExitTo::kConsole, veq::sharedexitlines::kBatchLine},
    {kExitFixedSingular, "kExitFixedSingular", ExitTo::kListing, veq::sharedexitlines::kFixedSingular},
    {kExitNotInvertible, "kExitNotInvertible", ExitTo::kListing, veq::sharedexitlines::kNotInvertible},
    {kExitStartValues, "kExitStartValues", ExitTo::kListing, veq::sharedexitlines::kStartValues},
    {kExitNoResponse, "kExitNoResponse", ExitTo::kConsole, veq::sharedexitlines::kNoResponse},
    {kExitCovComp, "kExitCovComp", ExitTo::kListing, veq::sharedexitlines::kCovComp},
    {kExitNoSigma2Df, "kExitNoSigma2Df", ExitTo::kConsole, veq::sharedexitlines::kNoSigma2DfConsole},
};

// Every code ZUK3 ends with, the shared rows (common/run/exittable.h) among them.
inline constexpr int kReplacedShared[] = {veq::kExitOk, veq::kExitMessage, veq::kExitL1Order};
inline constexpr auto kExitTable = veq::withsharedexits(kOwnExitRows, kReplacedShared);
static_assert(veq::distinctexits(kExitTable));

}  // namespace zuk3
