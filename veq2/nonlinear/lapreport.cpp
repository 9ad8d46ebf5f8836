// Results of the Laplace-6 and Laplace-8 iterations in the listing.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/report/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/emiter.h"
#include "veq2/nonlinear/laplace.h"
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

using veq::outfile;

// The value -999 marks a listing that cannot be repositioned; lapresults tests for it before
// seeking, and the stages store this position in resultspos when they end, so the next stage
// writes below their text.
long laplistpos() {
  if (!outfile || veq::listingisconsole()) return -999;
  return std::ftell(outfile);
}

void laptext(const char* text, bool bold) {
  if (!outfile) return;
  if (!veq::htmlmode) {
    std::fputs(text, outfile);
    return;
  }
  // HTML: each line of the text in its own break, bold when asked.
  std::string line;
  // The loop also handles the terminating null, so a last line without a newline is still written;
  // an empty line gives only its break.
  for (const char* p = text;; ++p) {
    if (*p == '\f') continue;
    if (*p == '\n' || *p == '\0') {
      if (!line.empty()) std::fprintf(outfile, bold ? "<b>%s</b>" : "%s", line.c_str());
      if (*p == '\0') break;
      std::fputs("<br>\n", outfile);
      line.clear();
    } else {
      line += *p;
    }
  }
}

// The results are stored in keep before the test for a listing, so the stages can restore or write
// them without one. After a scoring step the estimates are the new ones, while Hinv comes from the
// scores at the point the step started from.
void lapresults(const char* model, int headnum, const std::vector<double>& Hinv, const char* likline,
                LapResults& keep) {
  const int f = est.f, F = est.F, H = f * (f + 1) / 2, G = F + H;
  keep.valid = 1;
  keep.gamma = est.gamma;
  keep.T = est.T;
  keep.vgamma.assign(static_cast<size_t>(F) * F, 0.0);
  keep.vtau.assign(static_cast<size_t>(H) * H, 0.0);
  for (int r = 0; r < F; ++r)
    for (int c = 0; c < F; ++c) keep.vgamma[r + static_cast<size_t>(c) * F] = Hinv[r + static_cast<size_t>(c) * G];
  // The tau block starts at row and column F of Hinv; the covariances between gamma and T are not
  // kept.
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < H; ++c)
      keep.vtau[r + static_cast<size_t>(c) * H] = Hinv[F + r + static_cast<size_t>(F + c) * G];
  keep.tause.assign(static_cast<size_t>(f) * f, 0.0);
  // p follows vech order: with f = 2, p = 0, 1, 2 are T(0,0), T(1,0), T(1,1). A variance that is
  // not positive gives a standard error of 0.
  for (int m = 0, p = 0; m < f; ++m)
    for (int l = 0; l <= m; ++l, ++p) {
      double v = keep.vtau[p + static_cast<size_t>(p) * H];
      double se = v > 0.0 ? std::sqrt(v) : 0.0;
      keep.tause[m + static_cast<size_t>(l) * f] = se;
      keep.tause[l + static_cast<size_t>(m) * f] = se;
    }
  std::vector<double> gvar(F);
  for (int i = 0; i < F; ++i) gvar[i] = keep.vgamma[i + static_cast<size_t>(i) * F];
  if (!outfile) return;
  // Each iteration goes back to the same position, so its report replaces the previous one.
  if (resultspos != -999) std::fseek(outfile, resultspos, SEEK_SET);
  std::string head = veq::strfmt("\fRESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION: %s\n(macro iteration %d)\n",
                                 model, headnum);
  laptext(head.c_str(), false);
  fitobserver().printnewtau(f, 0, 0, 1, 0, keep.T.data());
  fitobserver().printnewtau(f, 0, 0, 1, 1, keep.tause.data());
  fitobserver().printtaucorr(f, keep.T.data());
  long n = 0;
  std::vector<double> rel = unitreliabilities(keep.T, n);
  fitobserver().printreliab(f, rel.data());
  if (n < est.J) veq::sufficientnote("reliability estimates", n);
  laptext(likline, false);
  std::string yname = veq::leftnamestr(mia.outcomename);
  fitobserver().printoutcome(gvar.data(), keep.gamma.data(), F, est.gdf.data(), 10, yname, F);
  fitobserver().printfixedeffects(gvar.data(), keep.gamma.data(), F, est.gdf.data(), 10);
}

}  // namespace veq2
