// The rows of the exit table that every program shares (same code, name and message), and the
// assembly of a program's whole table from them and the program's own rows.
#pragma once
#include <array>
#include <cstddef>
#include <iterator>

#include "common/run/fatal.h"

namespace veq {

namespace sharedexitlines {
inline constexpr ExitLine kEmptyFile[] = {{0, " %s is an empty file\n"}};
inline constexpr ExitLine kNoMemory[] = {{0, " Out of memory. Please run a smaller problem\n"}};
inline constexpr ExitLine kDiskFull[] = {{0, " Unable to write. Full disk?\n"}};
inline constexpr ExitLine kTempFile[] = {{0, " Unable to open temp file\n"}};
inline constexpr ExitLine kFormat[] = {{0, " Data do not match format at:\n%s\n"}};
inline constexpr ExitLine kNoFile[] = {{0, "%s does not exist\n"}};
inline constexpr ExitLine kL1Order[] = {{0, "Level 1 variables must be specified in the order given in the mdm file\n"}};
// Messages that several programs word alike for a code of their own rows.
inline constexpr ExitLine kEofNamed[] = {{0, " Unexpected end of file on read: %s\n"}};
inline constexpr ExitLine kBatchLine[] = {{0, " Error in batch file at line %s\n"}};
inline constexpr ExitLine kNoResponse[] = {{0, "Unable to get a proper response\n"}};
inline constexpr ExitLine kFixedSingular[] = {
    {0, "There is a problem in the fixed portion of the model.  A near singularity is"},
    {0, "likely.  Possible sources are a collinearity or multicollinearity among the"},
    {0, "predictors.  We suggest that you examine a correlation matrix among the fixed"},
    {0, "effect predictors."}};
// Messages worded alike by two programs or more for codes they number apart.
inline constexpr ExitLine kNotInvertible[] = {{0, "Matrix %s is not invertible. Unable to continue"}};
inline constexpr ExitLine kCovComp[] = {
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
inline constexpr ExitLine kStartValues[] = {
    {0, "%P is unable to compute starting values based on the specified model."},
    {0, "Every level-%s predictor matrix was near singular."},
    {0, "1) Center one or more level-%s predictors."},
    {0, "2) One (or more) of the random effects should be either deleted from the model"},
    {0, "   or treated as fixed."}};
inline constexpr ExitLine kNoUnits[] = {{0, " No more level-%s groups left for analysis"}};
inline constexpr ExitLine kNoSigma2Df[] = {
    {0, "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared"},
    {0, "to a constant, or delete one or more of the random effects from the model."}};
inline constexpr ExitLine kNoSigma2DfConsole[] = {
    {0, "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"},
    {0, "to a constant, or delete one or more of the random effects from the model.\n"}};
inline constexpr ExitLine kEof[] = {{0, " Unexpected end of file on read\n"}};
inline constexpr ExitLine kZeroWeights[] = {{0, "Sum of level-%1.1s weights is zero. Unable to continue\n"}};
inline constexpr ExitLine kFisher[] = {
    {0, "The Fisher scoring algorithm is unable to produce acceptable estimates of the"},
    {0, "variance-covariance components. It is possible that the model you have fit"},
    {0, "is too complex for the data at hand."}};
inline constexpr ExitLine kNoFixed[] = {{0, "There are no fixed effects!!\n"}};
inline constexpr ExitLine kL1OrderSsm[] = {{0, "Level 1 variables must be specified in the order given in the ssm file\n"}};
inline constexpr ExitLine kInterrupted[] = {{0, "Program interrupted by user\n"}};
}  // namespace sharedexitlines

// The codes whose message is the same in every program. Codes 2, 4 and 8 have a shared meaning
// but each program words their message itself, so they are among its own rows.
inline constexpr ExitCodeEntry kSharedExitRows[] = {
    {kExitOk, "kExitOk", ExitTo::kCaller, {}},
    {kExitEmptyFile, "kExitEmptyFile", ExitTo::kConsole, sharedexitlines::kEmptyFile},
    {kExitNoMemory, "kExitNoMemory", ExitTo::kConsole, sharedexitlines::kNoMemory},
    {kExitDiskFull, "kExitDiskFull", ExitTo::kConsole, sharedexitlines::kDiskFull},
    {kExitTempFile, "kExitTempFile", ExitTo::kConsole, sharedexitlines::kTempFile},
    {kExitFormat, "kExitFormat", ExitTo::kConsole, sharedexitlines::kFormat},
    {kExitNoFile, "kExitNoFile", ExitTo::kConsole, sharedexitlines::kNoFile},
    {kExitL1Order, "kExitL1Order", ExitTo::kConsole, sharedexitlines::kL1Order},
    {kExitMessage, "kExitMessage", ExitTo::kCaller, {}},
};

// A program's exit table: the shared rows and its own rows together, in the order of their codes.
template <size_t N>
constexpr std::array<ExitCodeEntry, std::size(kSharedExitRows) + N> withsharedexits(const ExitCodeEntry (&own)[N]) {
  std::array<ExitCodeEntry, std::size(kSharedExitRows) + N> table{};
  size_t n = 0;
  auto insert = [&](const ExitCodeEntry& row) {
    size_t i = n++;
    for (; i > 0 && table[i - 1].code > row.code; --i) table[i] = table[i - 1];
    table[i] = row;
  };
  for (const ExitCodeEntry& row : kSharedExitRows) insert(row);
  for (const ExitCodeEntry& row : own) insert(row);
  return table;
}

// The same, with the shared rows of the codes in replaced left out: the program words those codes
// itself among its own rows. Every code in replaced must be one of the shared rows.
template <size_t N, size_t R>
constexpr std::array<ExitCodeEntry, std::size(kSharedExitRows) + N - R> withsharedexits(const ExitCodeEntry (&own)[N],
                                                                                        const int (&replaced)[R]) {
  std::array<ExitCodeEntry, std::size(kSharedExitRows) + N - R> table{};
  size_t n = 0;
  auto insert = [&](const ExitCodeEntry& row) {
    size_t i = n++;
    for (; i > 0 && table[i - 1].code > row.code; --i) table[i] = table[i - 1];
    table[i] = row;
  };
  size_t left = 0;
  for (const ExitCodeEntry& row : kSharedExitRows) {
    bool skip = false;
    for (int c : replaced) skip = skip || c == row.code;
    if (skip) ++left;
    else insert(row);
  }
  if (left != R) throw "a replaced code is not a shared row";
  for (const ExitCodeEntry& row : own) insert(row);
  return table;
}

}  // namespace veq
