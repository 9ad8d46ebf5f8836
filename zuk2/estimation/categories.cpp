/*
 * Turns an outcome with K categories into K - 1 working equations per level-1 record and keeps
 * them up to date. setupcategories must come first: it classifies the data and fills
 * l1data.catwork from common starting values. catrecord then builds the design and weight matrix
 * of one record from the probabilities stored there, and l1weightmatrix recomputes the stored
 * values from the current estimates. A weight matrix or working outcome that cannot be formed ends
 * the run.
 */
#include "zuk2/estimation/categories.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/stats/categories.h"
#include "zuk2/estimation/engine.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/exitcodes.h"
#include "zuk2/model/runstate.h"
#include "zuk2/model/family.h"

namespace zuk2 {

namespace {

size_t sz(long v) { return static_cast<size_t>(v); }

[[noreturn]] void catsingular() {
  std::printf("The level-1 weight matrix is near singular. Unable to continue.\n");
  veq::fatalexit(kExitCatSingular);
}

[[noreturn]] void categorycount(const char* which) {
  veq::fatalexit(veq::kExitMessage,
                 veq::strfmt("There are %s than the specified %ld categories of %8.8s!", which,
                             static_cast<long>(settings.ncat), mdm.names[0][sz(settings.outcome)].c));
}

}  // namespace

int catkind() { return outcomefamily().catkind(); }

void setupcategories() {
  // The data must be loaded before l1data.n1 is read on the next line.
  const long N1 = loadlevel1();
  const int K = settings.ncat, b = K - 1, n1 = l1data.n1;
  const int kind = catkind();
  veq::CategoryTable table;
  table.reset(K);
  std::vector<int> slot(sz(N1));
  for (long g = 0; g < N1; ++g) {
    if ((g & 4095) == 0) veq::checkinterrupt();
    // Records lie one after another with n1 values each, and the outcome number counts from 1. For
    // record 2 with n1 = 5 and outcome 3 the index is 2 * 5 + 3 - 1 = 12.
    const int k = table.classify(l1data.values[sz(g * n1 + settings.outcome - 1)]);
    if (k < 0) categorycount("more");
    slot[sz(g)] = k;
  }
  if (table.used < K) categorycount("less");
  // slot holds positions in order of first appearance, so that order is saved before sorting and
  // then mapped. Values first seen as 3, 1, 2 and sorted to 1, 2, 3 give sorted = 2, 0, 1.
  const std::vector<double> firstseen = table.values;
  table.sortvalues();
  std::vector<int> sorted(sz(K));
  for (int k = 0; k < K; ++k) sorted[sz(k)] = table.find(firstseen[sz(k)]);
  labels.catnames.clear();
  for (const veq::VarName13& s : table.labels()) labels.catnames.emplace_back(s.c);
  std::vector<double> eta, prob;
  veq::startingvalues(kind, table.counts, eta, prob);
  // All records start from the same probabilities, so one trial weight matrix is enough to find a
  // singular start; W itself is not kept.
  if (kind == veq::catmultinomial) {
    std::vector<double> W(sz(b) * sz(b));
    if (veq::catlevel1weight(kind, b, prob.data(), W.data()) != 0) catsingular();
  }
  l1data.ncateq = b;
  // Each record owns 4 * b numbers: working outcomes, eta, category indicators, probabilities.
  // With b = 3, record 2 starts at 24 and its probabilities are at 33 to 35. The other functions
  // here use the same offsets.
  l1data.catwork.assign(sz(N1) * 4 * sz(b), 0.0);
  std::vector<double> z(sz(b));
  for (long g = 0; g < N1; ++g) {
    if ((g & 4095) == 0) veq::checkinterrupt();
    const std::vector<double> ind = veq::catindicators(kind, K, sorted[sz(slot[sz(g)])]);
    if (veq::workingoutcome(kind, b, eta.data(), ind.data(), prob.data(), z.data()) != 0) catsingular();
    double* w = l1data.catwork.data() + sz(g) * 4 * sz(b);
    for (int e = 0; e < b; ++e) {
      w[e] = z[sz(e)];
      w[b + e] = eta[sz(e)];
      w[2 * b + e] = ind[sz(e)];
      w[3 * b + e] = prob[sz(e)];
    }
  }
  // Replaces whatever level-1 variance was set before, so the setting and the current estimate
  // agree at 1.
  settings.fixsigma2 = 1.0;
  est.Sigma2 = 1.0;
}

// Builds the matrices for the i-th record of row r, numbered g in the whole data. X, Zb and Zc
// have b rows each, stored row by row, and W is b by b; all four are resized and cleared here, so
// the caller may reuse its vectors.
void catrecord(const DesignTerms& t, long r, int i, std::vector<double>& X, std::vector<double>& Zb,
               std::vector<double>& Zc, std::vector<double>& W) {
  const int b = l1data.ncateq, n1 = l1data.n1;
  const size_t nf = t.fixed.size(), qr = t.rowrand.size(), qc = t.colrand.size();
  const long g = l1data.start[sz(r)] + i;
  X.assign(sz(b) * nf, 0.0);
  Zb.assign(sz(b) * qr, 0.0);
  Zc.assign(sz(b) * qc, 0.0);
  W.assign(sz(b) * sz(b), 0.0);
  catdesignrow(t, outcomefamily().kind == veq::FamilyKind::ordinal, b, l1data.values.data() + sz(g) * sz(n1), r, l1data.cols[sz(g)], X.data(),
               Zb.data(), Zc.data());
  const double* prob = l1data.catwork.data() + sz(g) * 4 * sz(b) + 3 * sz(b);
  if (veq::catlevel1weight(catkind(), b, prob, W.data()) != 0) catsingular();
  // Row weights are used only together with level-1 weights. Dividing Zb by the root acts like
  // dividing the row variance by the weight: a weight of 4 halves Zb, which equals a quarter of
  // the variance. Zc is not scaled.
  if (!est.Level1Weights.empty()) {
    for (double& v : W) v *= est.Level1Weights[sz(g)];
    const double s = std::sqrt(est.RowWeights[sz(rowslot(r))]);
    for (double& v : Zb) v /= s;
  }
}

// Refreshes working outcomes, eta and probabilities of every record from the current fixed, row
// and column effects. The indicators are read but not changed, as they depend on the data alone.
void l1weightmatrix(const DesignTerms& t, int macro) {
  const int b = l1data.ncateq, n1 = l1data.n1, kind = catkind();
  const size_t nf = t.fixed.size(), qr = t.rowrand.size(), qc = t.colrand.size();
  std::vector<double> X(sz(b) * nf), Zb(sz(b) * qr), Zc(sz(b) * qc), eta(sz(b)), z(sz(b));
  for (long r = 0; r < counts.Nrow; ++r) {
    veq::checkinterrupt();
    const long s = l1data.start[sz(r)];
    const double* u = est.RowEffects.data() + sz(r) * qr;
    for (int i = 0; i < l1data.count[sz(r)]; ++i) {
      const long g = s + i;
      const long c = l1data.cols[sz(g)];
      catdesignrow(t, outcomefamily().kind == veq::FamilyKind::ordinal, b, l1data.values.data() + sz(g) * sz(n1), r, c, X.data(), Zb.data(),
                   Zc.data());
      // eta = X gamma + Zb b_row + Zc c_column, equation by equation.
      for (int e = 0; e < b; ++e) {
        double v = 0.0;
        for (size_t k = 0; k < nf; ++k) v += X[sz(e) * nf + k] * est.Gammas[k];
        for (size_t k = 0; k < qr; ++k) v += Zb[sz(e) * qr + k] * u[k];
        for (size_t k = 0; k < qc; ++k) v += Zc[sz(e) * qc + k] * est.ColEffects[sz(c) * qc + k];
        eta[sz(e)] = v;
      }
      // Clamping comes before the probabilities so that these, the working outcome and the stored
      // eta all rest on the same values.
      veq::clampeta(macro, b, eta.data());
      double* w = l1data.catwork.data() + sz(g) * 4 * sz(b);
      // Points into catwork, so etaprobs stores the new probabilities directly where catrecord
      // reads them.
      double* prob = w + 3 * b;
      veq::etaprobs(kind, b, eta.data(), prob);
      if (veq::workingoutcome(kind, b, eta.data(), w + 2 * b, prob, z.data()) != 0) catsingular();
      // A probability of exactly 0 or 1 leaves no finite working outcome (and no weight matrix).
      for (int e = 0; e < b; ++e)
        if (!std::isfinite(z[sz(e)])) catsingular();
      for (int e = 0; e < b; ++e) {
        w[e] = z[sz(e)];
        w[b + e] = eta[sz(e)];
      }
    }
  }
  // Keeps the estimates that the working values were just computed from.
  est.SaveSigma2 = est.Sigma2;
  est.SaveGammas = est.Gammas;
  est.SaveTauRows = est.TauRows;
  est.SaveTauCols = est.TauCols;
}

}  // namespace zuk2
