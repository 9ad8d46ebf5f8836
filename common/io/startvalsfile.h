// The starting-values file (STARTVALS:): sigma2, the blocks of tau matrices that a program has
// ("#TAU" in VEQ2; "#TAUPI" and "#TAUBETA" in VEQ3) and the gammas, as text.
#pragma once
#include <string>
#include <vector>

namespace veq {

// One tau block: its header word, how many leading characters of a header line are compared
// (case-insensitively), the message printed when the header is not where it belongs, and the
// n x n matrix (column-major) that the block fills on reading (both triangles) or is written from.
struct StartValsBlock {
  const char* header;
  int compare;
  const char* missing;
  int n;
  double* tau;
};

// Reads name into sigma2, the blocks in their order and the F gammas. Row i of a block holds
// the lower triangle by rows: values missing at the end of a line are 0, extra ones ignored.
// A missing header, too few gamma lines, a line longer than the buffer, a non-finite value or
// a sigma2 that is not positive ends the run (code 100) with a message on the console.
void readstartvalsfile(const std::string& name, double* sigma2, const std::vector<StartValsBlock>& blocks,
                       double* gamma, int F);
// Writes sigma2 ("%12.5lf"), every block with n > 0 ("%13.5lf " per element, its header line
// first) and the F gammas ("%13.6lf"), replacing any file of that name.
void writestartvalsfile(const std::string& name, double sigma2, const std::vector<StartValsBlock>& blocks,
                        const double* gamma, int F);
// True when a file of that name exists (the reader is then called instead of the computed values).
bool startvalsexist(const std::string& name);

}  // namespace veq
