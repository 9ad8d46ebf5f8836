/*
 * Drives the iterations through a Program's callbacks and holds the arithmetic the programs share,
 * the percentage test for a settled log-likelihood and the Aitken step. Loop carries the state
 * between the callbacks, and their order matters: converge, askstop and atlimit may change stop or
 * limit before the driver decides whether this iteration closes the listing. results comes after
 * update, and the loop is left only when the last lines are written.
 */
#include "common/em/emdriver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/report/output.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"

namespace veq::em {

void History::push(int it, double loglik) {
  // Runs from the old end so that no entry is overwritten before it has moved.
  for (int k = 4; k > 0; --k) {
    t[k] = t[k - 1];
    L[k] = L[k - 1];
  }
  t[0] = it;
  L[0] = loglik;
}

double pctchange(double L, double Lprev) {
  // Dividing by the size of Lprev keeps the sign of the change: -200 to -199 gives 0.5, -200 to
  // -201 gives -0.5.
  double c = (L - Lprev) * 100.0 / std::fabs(Lprev);
  if (std::fabs(c) < 1.0e-10) c = 1.0e-10;
  return c;
}

bool settled(double pct, double stopmicro) { return pct >= 0.0 && pct <= stopmicro; }

bool wantmore(int policy) {
  if (policy == 2)
    return askyesnoeof(
               "\nThe maximum number of iterations has been reached, but the analysis has\nnot converged. Do you "
               "want to continue until convergence?") == 1;
  return policy == 1;
}

int raiselimit() {
  std::printf("Setting number of iterations to 10000.\n\n");
  return kRaisedLimit;
}

int aitken(double* ratio, const AitkenBlock* blocks, int nblocks) {
  double v = *ratio;
  int k = 0;
  for (int b = 0; b < nblocks; ++b) {
    const AitkenBlock& x = blocks[b];
    const int d = x.d;
    for (int i = 0; i < d; ++i)
      for (int j = 0; j <= i; ++j) {
        if (x.diag ? i != j : x.skipzero && x.t1[i + j * d] == 0.0) continue;
        v += (x.t[i + j * d] - x.t1[i + j * d]) / (x.t1[i + j * d] - x.t0[i + j * d]);
        ++k;
      }
  }
  if (*ratio != 0.0) ++k;
  // For a single element with iterates 9, 5, 3 and *ratio 0, B is -2 / -4 = 0.5 and the element
  // becomes 5 - 2 / 0.5 = 1. With no term at all, 0 / 0 is not a number and the range test refuses
  // it.
  const double B = v / k;
  *ratio = B;
  // A rate that is not a number is refused too.
  if (!(B > 0.01 && B <= 0.985)) return 0;
  for (int b = 0; b < nblocks; ++b) {
    const AitkenBlock& x = blocks[b];
    const int d = x.d;
    for (int i = 0; i < d; ++i)
      for (int j = 0; j <= i; ++j) {
        // The same selection as in the first pass: elements that gave no ratio keep their current
        // value.
        if (x.diag ? i != j : x.skipzero && x.t1[i + j * d] == 0.0) continue;
        const double y = x.t1[i + j * d] + (x.t[i + j * d] - x.t1[i + j * d]) / (1.0 - B);
        x.t[i + j * d] = y;
        x.t[j + i * d] = y;
      }
  }
  return 1;
}

namespace {

void loglikline(int t, double L) {
  std::fprintf(outfile, "The value of the log-likelihood function at iteration %d = %lE", t, L);
  outnewline(outfile);
}

void consoleline(const Program& prog, int t, double L) {
  if (prog.macro) std::printf("For macro %d/micro iteration %d, the log-likelihood is = %lE\n", prog.macroiter, t, L);
  else std::printf("The value of the log-likelihood function at iteration %d = %lE\n", t, L);
  if (prog.flushconsole) std::fflush(stdout);
}

// The lines that close a long run in the listing: three dots, then the iterations before this
// one that the listing skipped (at most four).
void closinglines(const Program& prog, const Loop& loop) {
  const std::string dots = std::string(51, ' ') + ".\n";
  for (int k = 0; k < 3; ++k) std::fputs(dots.c_str(), outfile);
  if (prog.htmlbreak && htmlmode) std::fputs("<br>\n", outfile);
  // iterate has already pushed this iteration, so entry 0 is the current one and the loop ends at
  // 1. Up to iteration 5 the count is not positive and no line is repeated.
  for (int k = std::min(loop.t - 5, 4); k >= 1; --k) loglikline(loop.hist.t[k], loop.hist.L[k]);
}

}  // namespace

Stop iterate(Program& prog, Loop& loop) {
  loop.closing = false;
  loop.why = Stop::limit;
  for (loop.t = 1; loop.t <= loop.limit; ++loop.t) {
    const int t = loop.t;
    if (prog.begin) prog.begin(loop);
    loop.L = prog.iterate(loop);
    if (t > 1) prog.converge(loop);
    checkinterrupt();
    if (stopasked) prog.askstop(loop);
    if (prog.atlimit) prog.atlimit(loop);
    prog.update(loop);
    loop.hist.push(t, loop.L);
    if (!listingisconsole()) consoleline(prog, t, loop.L);
    // Tested after atlimit, so a limit just raised does not close the listing.
    const bool closingnow = t == loop.limit || (!prog.debug && t >= 6 && loop.stop);
    if (closingnow) {
      loop.closing = true;
      if (prog.fulloutput && outfile) closinglines(prog, loop);
    }
    // Set before results, so that they see this iteration as the last; why is left as it was.
    if (prog.limitstops && t == loop.limit) loop.stop = 1;
    if (prog.debug || loop.stop || loop.closing) prog.results(loop);
    if (outfile && ((prog.macro && prog.macrolisting) || prog.debug || loop.stop || loop.closing || t <= 5) && (prog.fulloutput || loop.stop))
      loglikline(t, loop.L);
    // Leaving here keeps loop.t at the last iteration, while running out of the limit leaves it at
    // limit + 1.
    if (loop.stop) break;
  }
  return loop.why;
}

}  // namespace veq::em
