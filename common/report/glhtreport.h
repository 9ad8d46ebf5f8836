// The listing of general linear hypothesis tests of the fixed effects: the parts every program
// prints the same way (text or HTML by htmlmode, into outfile). The rows of gammas and contrast
// weights between head and results are each program's own.
#pragma once
#include <functional>
#include <span>

#include "common/stats/glht.h"

namespace veq {

// Calls test(t, C, m) for each hypothesis t = 1, 2, ... with m = counts[t-1] > 0 contrasts, C its
// first contrast (contrast c at C + c*n; the contrasts are stored hypothesis after hypothesis).
// When the first hypothesis has more contrasts than there are gammas, "Sorry, ..." and nothing is
// tested; a hypothesis number without contrasts gets a note and the later ones are still tested;
// contrasts running past the stored ones end the tests.
void forhypotheses(int n, std::span<const short> counts, std::span<const double> contrasts,
                   const std::function<void(int t, const double* C, int m)>& test);
// The heading "Results of General Linear Hypothesis Testing" and the head of the table of
// hypothesis t with m contrasts.
void glhthead(int t, int m);

// Where a program's text layout of the results differs.
struct GlhtLayout {
  int estimatepad = 31;        // blanks after " Estimate" before the first estimate
  bool htmlbreaksalways = false;  // HTML: the two line breaks after the p-value also after ">.500"
};
// Below the rows: for dependent contrasts (r.ok 0) the note that the chi-square cannot be
// computed; else the estimates C'gamma, their standard errors, the chi-square statistic, its
// degrees of freedom m and the p-value (">.500" for a statistic below m).
void glhtresults(const GlhtTest& r, int m, const GlhtLayout& layout);

}  // namespace veq
