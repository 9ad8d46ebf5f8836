// The data pass and the macro passes of a multinomial or ordinal run: every pass fits the
// linear three-level model to the category working data (sigma2 held at 1), then the working
// data are rebuilt from its estimates until the estimates settle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
#include "common/io/binio.h"
#include "common/stats/categories.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq3/nonlinear/catwork.h"
#include "veq3/estimation/design.h"
#include "veq3/model/estimstate.h"
#include "veq3/estimation/passes.h"
#include "veq3/estimation/pql.h"
#include "veq3/estimation/weights.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/model/family.h"

namespace veq3 {

using namespace veq;

// Accumulates the working-data file into cross-products per unit and drives the loop that fits
// them and has the file rewritten. setupcategories must have filled catwork and the file, and
// catprepare the terms, before catestimate runs. In each round catdatapass empties l2store and
// l3store and refills them from the file, the iterations work on est, and l1weightmatrix writes
// the file that the next round reads. The estimates of the round before are kept in local copies,
// which serve both as the next starting values and as the yardstick of checkconverge.
void catdatapass() {
  const int n2 = counts.n2;
  const int P0 = terms.P0, Q0 = terms.Q0, F = terms.F, P = terms.P, Q = terms.Q;
  const int A = catwork.A, nx = catwork.nx;
  const int kind = outcomefamily().catkind();
  l2store.clear();
  l2store.P = P;
  l2store.Q = Q;
  l2store.F = F;
  l2store.n2 = n2;
  l3store = Level3Store{};
  FILE* in = openfile(usetempname(workname1), "rb");
  // The header must agree with the counts in memory, or the unit boundaries used below would not
  // fit the file. Reading it also leaves the file at the first record.
  for (size_t k = 0; k < catwork.l3count.size(); ++k)
    if (get_i32(in) != catwork.l3count[k]) fatalexit(kExitEof);
  // The level-2 rows are read strictly in sequence, here and again in l1weightmatrix, so every
  // pass has to start from the top.
  std::rewind(catwork.level2rows);
  std::vector<double> W(static_cast<size_t>(Q0) * F), Am(static_cast<size_t>(P0) * Q0), AW(static_cast<size_t>(P0) * F),
      l2v(std::max(1, n2));
  std::vector<double> C0(static_cast<size_t>(P0) * P0), b0(P0);
  UnitWork uw;
  // D and WD hold A rows of P0 entries one after another, while Wl, C0 and Cw0 are column-major;
  // the index formulas below differ for that reason.
  std::vector<double> D(static_cast<size_t>(A) * P0), Wl(static_cast<size_t>(A) * A), WD(static_cast<size_t>(A) * P0),
      Wz(A);
  CategoryRecord rec;
  // Runs over the kept level-2 units of the whole file without restarting per level-3 unit, as
  // l2count and the level-2 weights are indexed that way.
  long jrec = 0;
  nrecords = 0;
  // Weighted run: each record's weight matrix is multiplied by its level-1 weight; the weighted
  // products take the variance of its score, the weight squared times D'W D.
  const bool wtd = weightedrun();
  std::vector<double> Cw0;
  if (wtd) {
    beginweightedproducts();
    Cw0.resize(static_cast<size_t>(P0) * P0);
  }
  // Runs over all records in file order, so l1wts must hold one weight per kept record in that
  // same order.
  long l1at = 0;
  for (size_t kt = 0; kt < catwork.l3count.size(); ++kt) {
    const int Jk = catwork.l3count[kt];
    // A level-3 unit without records takes no part in the fit.
    if (Jk == 0) continue;
    // kt is the position in the MDM table, k the position among units with records. Counts of 2,
    // 0, 3 give the third table entry kt = 2 but k = 1. The stores go by k; IDs, design rows and
    // level-3 weights go by kt.
    const long k = static_cast<long>(l3store.J.size());
    l3store.J.push_back(Jk);
    // Index of the unit's first level-2 unit: with counts 2, 0, 3 the two stored units get 0 and
    // 2.
    l3store.first.push_back(static_cast<int>(jrec));
    l3store.n.push_back(0);
    // Each array grows by one zeroed block, so the block of unit k starts at k times the block
    // size.
    l3store.S.resize(l3store.S.size() + static_cast<size_t>(Q) * Q, 0.0);
    l3store.s.resize(l3store.s.size() + Q, 0.0);
    l3store.SW.resize(l3store.SW.size() + static_cast<size_t>(Q) * F, 0.0);
    l3store.yy.push_back(0.0);
    l3store.G.resize(l3store.G.size() + static_cast<size_t>(F) * F, 0.0);
    l3store.g.resize(l3store.g.size() + F, 0.0);
    // Only one of the two ID forms is in use; the other gets a filler so that both arrays stay
    // aligned with J.
    l3store.idnum.push_back(mdm.numericids && kt < mdm.l3idnum.size() ? mdm.l3idnum[kt] : 0.0);
    l3store.idtext.push_back(!mdm.numericids && kt < mdm.l3idchar.size() ? mdm.l3idchar[kt] : std::string());
    designrow3(static_cast<int>(kt), W.data());
    for (int jj = 0; jj < Jk; ++jj) {
      checkinterrupt();
      for (int w = 0; w < n2; ++w) l2v[w] = get_f64(catwork.level2rows);
      // Keeps this unit's index, because jrec has already moved on when the level-2 weight is
      // looked up after the records.
      const long jw = jrec;
      const int n = catwork.l2count[static_cast<size_t>(jrec++)];
      std::fill(C0.begin(), C0.end(), 0.0);
      std::fill(b0.begin(), b0.end(), 0.0);
      if (wtd) std::fill(Cw0.begin(), Cw0.end(), 0.0);
      double yy = 0.0;
      UnitId id2;
      for (int i = 0; i < n; ++i) {
        readcatrecord(in, A, nx, rec);
        if (i == 0) id2 = rec.id2;
        catdesign(rec.x.data(), D.data());
        // The record's weight matrix: multinomial the category matrix, ordinal its inverse.
        if (catlevel1weight(kind, A, rec.p.data(), Wl.data()) != 0) {
          std::printf("The level-1 weight matrix is near singular. Unable to continue.\n");
          fatalexit(kExitL1WeightSingular);
        }
        double wi = 1.0;
        if (wtd && static_cast<size_t>(l1at) < weights.l1wts.size()) wi = weights.l1wts[static_cast<size_t>(l1at++)];
        // Scaling Wl before any product is formed makes C0, b0 and yy each carry the weight
        // exactly once.
        if (wtd)
          for (double& v : Wl) v *= wi;
        // Forms Wz and WD for all A rows before they are used below, and adds z'Wz to yy on the
        // way.
        for (int r = 0; r < A; ++r) {
          double s = 0.0;
          for (int c = 0; c < A; ++c) s += Wl[r + static_cast<size_t>(c) * A] * rec.z[c];
          Wz[r] = s;
          yy += rec.z[r] * s;
          for (int a = 0; a < P0; ++a) {
            double t = 0.0;
            for (int c = 0; c < A; ++c) t += Wl[r + static_cast<size_t>(c) * A] * D[static_cast<size_t>(c) * P0 + a];
            WD[static_cast<size_t>(r) * P0 + a] = t;
          }
        }
        for (int r = 0; r < A; ++r) {
          const double* dr = D.data() + static_cast<size_t>(r) * P0;
          const double* wr = WD.data() + static_cast<size_t>(r) * P0;
          for (int a = 0; a < P0; ++a) {
            // A zero design entry adds nothing to row a of the products. Such entries are common:
            // an ordinal threshold column is nonzero in a single row.
            if (dr[a] == 0.0) continue;
            b0[a] += dr[a] * Wz[r];
            for (int c = 0; c < P0; ++c) C0[a + static_cast<size_t>(c) * P0] += dr[a] * wr[c];
            // wr already contains wi through Wl, so the extra factor gives the squared weight:
            // with wi = 2, C0 receives 2 D'WD and Cw0 receives 4 D'WD.
            if (wtd)
              for (int c = 0; c < P0; ++c) Cw0[a + static_cast<size_t>(c) * P0] += wi * dr[a] * wr[c];
          }
        }
      }
      // Symmetric up to rounding; kept exactly so.
      for (int c = 0; c < P0; ++c)
        for (int r = c + 1; r < P0; ++r) {
          const double m = 0.5 * (C0[r + static_cast<size_t>(c) * P0] + C0[c + static_cast<size_t>(r) * P0]);
          C0[r + static_cast<size_t>(c) * P0] = C0[c + static_cast<size_t>(r) * P0] = m;
        }
      designrow(l2v.data(), Am.data());
      // Has to precede addweightedunit, which reads the AR and AW members of the uw handed over
      // here.
      storeunit(static_cast<long>(k), n, yy, id2, l2v.data(), Am.data(), W.data(), C0.data(), b0.data(), uw);
      if (wtd) {
        // A weight vector that is too short or empty counts as weight 1. The level-2 weights are
        // indexed by kept unit, the level-3 weights by table position.
        const double w2 = static_cast<size_t>(jw) < weights.l2wts.size() ? weights.l2wts[static_cast<size_t>(jw)] : 1.0;
        const double w3 = kt < weights.l3wts.size() ? weights.l3wts[kt] : 1.0;
        addweightedunit(jj == 0, Cw0.data(), uw.AR.data(), uw.AW.data(), w2, w3);
      }
      nrecords += n;
    }
  }
  std::fclose(in);
}

namespace {

void nl() { outnewline(outfile); }

// Every gamma and every lower-triangle tau element within stopmacro of the previous pass,
// relatively (absolutely where the previous value is 0).
bool checkconverge(const std::vector<double>& g0, const std::vector<double>& tp0, const std::vector<double>& tb0) {
  // With stopmacro at 0.001, a move from 0.5 to 0.5004 is a relative change of 0.0008 and passes,
  // while 0.501 gives 0.002 and fails.
  auto close = [](double a, double b) {
    const double d = std::fabs(a - b);
    return b != 0.0 ? d / std::fabs(b) <= settings.stopmacro : d <= settings.stopmacro;
  };
  // Copies of another size count as not converged, which also keeps the loops below within their
  // bounds.
  if (g0.size() != est.gammas.size() || tp0.size() != est.taupi.size() || tb0.size() != est.taubeta.size())
    return false;
  for (size_t i = 0; i < g0.size(); ++i)
    if (!close(est.gammas[i], g0[i])) return false;
  for (int i = 0; i < terms.P; ++i)
    for (int j = 0; j <= i; ++j)
      if (!close(est.taupi[i + j * terms.P], tp0[i + j * terms.P])) return false;
  for (int i = 0; i < terms.Q; ++i)
    for (int j = 0; j <= i; ++j)
      if (!close(est.taubeta[i + j * terms.Q], tb0[i + j * terms.Q])) return false;
  return true;
}

// Each pass writes its results from the mark the driver set; what lies behind is an earlier
// pass's.
void cutlisting() {
  if (!outfile || listingisconsole() || runfiles.listingmark < 0) return;
  // ftruncate works on the descriptor and knows nothing of the stream's buffer, so pending text
  // goes out first. The seek then makes the next write start at the mark.
  std::fflush(outfile);
  std::fseek(outfile, runfiles.listingmark, SEEK_SET);
  if (ftruncate(fileno(outfile), runfiles.listingmark) != 0) fatalexit(kExitDiskFull);
}

}  // namespace

// The refusals stand before deriveterms, so an unsupported setting ends the run before the terms
// are built.
void catprepare() {
  if (settings.precvar)
    fatalexit(kExitMessage, std::string(veq::cmdword(veq::ProgramId::veq3, veq::CmdKey::varianceknown)) +
                                " with a multinomial or ordinal outcome is not available in this version of VEQ3.");
  if (settings.plausvals) fatalexit(kExitMessage, "Averaging is not available for multinomial and ordinal models in this version of VEQ3.");
  if (settings.uselaplace || settings.agqpoints > 0)
    fatalexit(kExitMessage, "Laplace-6 and adaptive quadrature are not available for multinomial and ordinal models in this version of VEQ3.");
  deriveterms();
  // catestimate only ever adds to macroiter, so the pass count has to be put back to its default
  // here.
  pass = PassControl{};
  needrandomterms();
}

// settings.macroit is a countdown: each pass that is followed by another takes 1 off, and a pass
// that finds it at 1 or less is the last unless the user or the policy extends it. A value of 3
// thus allows passes at 3, 2 and 1. It is 0 on return, however the loop ended.
void catestimate(FILE* series) {
  FILE* o = outfile;
  settings.fixsigma2 = 1.0;
  std::vector<double> prevgammas, prevtaupi, prevtaubeta;
  bool first = true;
  // Every pass records its final results in the series' state file from the same place, so the
  // record of the last pass is the one that stays.
  const long seriesmark = series ? std::ftell(series) : -1;
  for (;;) {
    checkinterrupt();
    if (series && std::fseek(series, seriesmark, SEEK_SET) != 0) fatalexit(kExitDiskFull);
    pass.macroiter += 1;
    std::printf("\n                         MACRO ITERATION %d\n\n", pass.macroiter);
    pass.itstop = 0;
    // Read at the end of the pass; clearing it here means that only a stop raised during this pass
    // counts.
    pass.macrostop = 0;
    cutlisting();
    catdatapass();
    // o keeps the listing meanwhile. The pointer must be restored straight after the call, since
    // cutlisting and nl work through outfile.
    outfile = nullptr;  // no least-squares block in a category run
    leastsquares();
    outfile = o;
    startingvaluesblock();
    // The heterogeneous phase belongs to the first pass.
    if (first) hetratiocheck();
    // From the second pass on, the estimates of the previous pass replace whatever the
    // least-squares step left in est, so the iterations carry on instead of starting over.
    if (!first) {
      est.gammas = prevgammas;
      est.taupi = prevtaupi;
      est.taubeta = prevtaubeta;
    }
    est.sigma2 = 1.0;
    beginiterations();
    emiterations();
    installhandlers();
    // The first pass has nothing to be compared with and therefore cannot count as converged.
    bool conv = !first && checkconverge(prevgammas, prevtaupi, prevtaubeta);
    if (!conv && settings.macroit <= 1) {
      // Decides what happens when the last permitted pass has not converged: policy 1 goes on
      // unasked, 2 asks, and 0 stops with a warning in the listing.
      bool more = settings.itpolicy == 1;
      if (settings.itpolicy == 2) {
        more = askyesnoeof("\nThe maximum number of iterations has been reached, but the analysis has\nnot "
                           "converged. Do you want to continue until convergence?") == 1;
        // From here on conv means that the loop ends, not that the estimates settled. Any answer
        // other than yes, end of input included, sets it.
        if (!more) conv = true;
      }
      if (more) {
        std::printf("Setting number of macro iterations to 10000.\n\n");
        settings.macroit = 10000;
        pass.itstop = 0;
      } else if (settings.itpolicy == 0 && o) {
        nl();
        if (htmlmode) std::fputs("<b>", o);
        std::fputs("WARNING: the macro iterations were stopped prior to convergence.", o);
        nl();
        std::fputs("You may want to re-run the analysis with a higher number of macro iterations.", o);
        if (htmlmode) std::fputs("</b>", o);
        nl();
      }
    }
    if (pass.macrostop) conv = true;
    if (conv || settings.macroit <= 1) {
      settings.macroit = 0;
      return;
    }
    // Copied before l1weightmatrix and only when another pass follows. The working data are then
    // rebuilt from these same estimates and their posterior means.
    prevgammas = est.gammas;
    prevtaupi = est.taupi;
    prevtaubeta = est.taubeta;
    l1weightmatrix(pass.macroiter, est.gammas, est.uhat, est.rhat);
    settings.macroit -= 1;
    first = false;
    settings.hetit = 0;
  }
}

}  // namespace veq3
