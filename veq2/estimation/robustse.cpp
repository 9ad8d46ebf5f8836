#include "veq2/estimation/robustse.h"

#include <cmath>

#include "veq2/driver/weights.h"
#include "veq2/estimation/weighted.h"

#include <algorithm>
#include <cstdio>

#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/estimstate.h"
#include "veq2/estimation/glht.h"
#include "veq2/estimation/pql.h"
#include "common/linalg/matrix.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/results/reportlines.h"
#include "veq2/results/reporttables.h"

namespace veq2 {

using veq::matmulc;

using veq::htmlmode;
using veq::outfile;

std::vector<double> robustdisp;

namespace {
void boldline(const char* s) {
  if (htmlmode) std::fprintf(outfile, "<b>%s</b>", s);
  else std::fputs(s, outfile);
}
}  // namespace

void rewindunitwxxw() {
  if (est.P > 0) {
    est.G.rewind();
    est.g.rewind();
  } else {
    est.A.rewind();
  }
}

void unitwxxw(long j, double* Wxxw, double* Wxy) {
  int Q = est.Q, F = est.F, f = est.f;
  std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)),
      G(static_cast<size_t>(Q) * Q), g(Q), GW(static_cast<size_t>(Q) * F);
  if (est.P > 0) {
    est.G.get(j, G.data());
    est.g.get(j, g.data());
  } else {
    // Every coefficient is random: A_j and X'y of the random coefficients are the whole G and g.
    est.A.get(j, G.data());
    std::copy_n(est.b.data() + static_cast<size_t>(j) * f, f, g.data());
  }
  designrow(F, Q, j, full.data(), W.data());
  unitcrossw(F, Q, G.data(), W.data(), g.data(), GW.data(), Wxy, Wxxw);
  // A weighted run stores the unit's products relative to its level-2 weight.
  if (weightedrun()) {
    const double w2 = l2weights[static_cast<size_t>(j)];
    for (int k = 0; k < F * F; ++k) Wxxw[k] *= w2;
    for (int k = 0; k < F; ++k) Wxy[k] *= std::sqrt(w2);
  }
}

void robustse(int ls, const double* Vg, const std::string& outcomename) {
  int F = est.F, f = est.f;
  std::vector<double> S(static_cast<size_t>(F) * F, 0.0), Wxxw(static_cast<size_t>(F) * F), Wxy(F), s(F),
      Uj(static_cast<size_t>(std::max(f, 1)) * F);
  rewindunitwxxw();
  est.U.rewind();
  for (long j = 0; j < est.J; ++j) {
    unitwxxw(j, Wxxw.data(), Wxy.data());
    if (f > 0) est.U.get(j, Uj.data());
    for (int r = 0; r < F; ++r) {
      double v = Wxy[r];
      for (int c = 0; c < F; ++c) v -= Wxxw[r + static_cast<size_t>(c) * F] * est.gamma[c];
      if (!ls && f > 0) {
        const double* uj = est.u.data() + static_cast<size_t>(j) * f;
        for (int a = 0; a < f; ++a) v -= Uj[a + static_cast<size_t>(r) * f] * uj[a];
      }
      s[r] = v;
    }
    for (int c = 0; c < F; ++c)
      for (int r = 0; r < F; ++r) S[r + static_cast<size_t>(c) * F] += s[r] * s[c];
  }
  std::vector<double> VS(static_cast<size_t>(F) * F);
  matmulc(F, F, F, Vg, S.data(), VS.data());
  robustdisp.assign(static_cast<size_t>(F) * F, 0.0);
  matmulc(F, F, F, VS.data(), Vg, robustdisp.data());
  for (double& x : robustdisp) x /= est.sigma2;
  bool bad = false;
  for (int i = 0; i < F; ++i)
    if (robustdisp[i + static_cast<size_t>(i) * F] < 0.0) bad = true;
  if (!bad && veq::badcorr(F, robustdisp.data(), F)) bad = true;
  if (!bad && !veq::posdefcheck(F, robustdisp.data(), nullptr, F)) bad = true;
  if (bad) {
    robustdisp[0] = veq::missingval;
    if (!outfile) return;
    nl();
    boldline("The robust standard errors cannot be computed for this model.");
    nl();
    return;
  }
  if (!outfile) return;
  int kind = (ls == 0 || popavphase || flags.catmodel) ? 2 : 6;
  printoutcome(robustdisp.data(), est.gamma.data(), F, est.gdf.data(), kind, outcomename, F);
  if (ls == 0) printfixedeffects(robustdisp.data(), est.gamma.data(), F, est.gdf.data(), kind);
  // Some coefficient's level-2 equation leaves fewer than 20 degrees of freedom.
  bool small = false;
  for (int q = 0; q < est.Q; ++q)
    if (est.J - mia.nl2terms[q] < 20) small = true;
  if (small) {
    nl();
    if (htmlmode) std::fprintf(outfile, "<b>");
    std::fprintf(outfile, "The robust standard errors are appropriate for datasets having a moderate to");
    nl();
    std::fprintf(outfile, "large number of level 2 units.  These data do not meet this criterion.");
    if (htmlmode) std::fprintf(outfile, "</b>");
    nl();
  }
  if (havecontrasts()) {
    std::vector<double> V(robustdisp);
    for (double& x : V) x *= est.sigma2;
    glht(F, est.gamma.data(), V.data(), F);
  }
}

void writerobustgamvc(const std::string& name, const char* mode) {
  FILE* fp = veq::openoutput(name, mode);
  int F = est.F;
  veq::writevalues(fp, 0, 0, F, 60, est.gamma.data(), "%15.7lf ");
  std::vector<double> row(F);
  for (int r = 0; r < F; ++r) {
    for (int c = 0; c < F; ++c) row[c] = robustdisp.empty() ? 0.0 : robustdisp[r + static_cast<size_t>(c) * F] * est.sigma2;
    veq::writevalues(fp, 0, 0, F, 60, row.data(), "%15.7lE ");
  }
  veq::closeoutput(fp);
}

}  // namespace veq2
