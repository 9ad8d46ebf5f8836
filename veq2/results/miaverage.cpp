/*
 * Pools the results of a series of runs, over multiply imputed data or plausible values, into one
 * averaged listing. openavgoutput first copies the head of the current listing into the average
 * file; miaverage later appends to it, reading one block per successful run from the state file.
 * Point estimates are averaged, and writepvvarcov adds the variance between runs to the average
 * variance within them. Meanwhile the global outfile points at the average listing and popavphase
 * is changed, and both are put back at the end. The state file is used up, so the averaging can
 * happen only once per series.
 */
#include "veq2/results/miaverage.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/run/statefile.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/estimstate.h"
#include "veq2/results/glht.h"
#include "veq2/results/mistate.h"
#include "veq2/results/reportlines.h"
#include "veq2/results/reporttables.h"
#include "common/stats/rubin.h"

namespace veq2 {

using veq::RubinPool;
using veq::rubindf;
using veq::rubinpool;

using veq::htmlmode;
using veq::outfile;

// fixedeffects takes its degrees of freedom from the gdf member here, except for least squares, so
// it must be filled before miaverage runs.
MiAverageArgs miavgargs;

namespace {

// Also the number of flag bytes read from the head of the state file, so changing it changes the
// file format.
constexpr int kMaxRuns = 128;

std::string outcomename() { return veq::leftnamestr(mia.outcomename); }

// Mode 2 of printvc appends to the covariance files, the other modes overwrite them.
const char* vcmode() { return settings.printvc == 2 ? "a+" : "w"; }

// A matrix counts as absent when it is empty or when its first element holds the missing value;
// the other elements are not looked at.
bool ismissingmat(const std::vector<double>& M) { return M.empty() || veq::ismissing(M[0]); }


// Degrees of freedom of the pooled gammas (first F) with the approximation flags (next F).
std::vector<int> pooleddf(int F, int m, const std::vector<double>& W, const std::vector<double>& Bt,
                          const std::vector<int>& dfcom) {
  // Only the diagonals matter, since each gamma has its own degrees of freedom: with F = 3 they
  // are elements 0, 4 and 8. A gamma beyond the end of dfcom passes 0, and the flags are copied
  // unchanged.
  std::vector<int> df(2 * static_cast<size_t>(F), 0);
  for (int j = 0; j < F; ++j) {
    long com = static_cast<size_t>(j) < dfcom.size() ? dfcom[j] : 0;
    size_t d = j + static_cast<size_t>(j) * F;
    df[j] = static_cast<int>(rubindf(m, W[d], Bt[d], com));
    if (static_cast<size_t>(F + j) < dfcom.size()) df[F + j] = dfcom[F + j];
  }
  return df;
}

// The pooled sums of one scalar over the averaged runs: mean, and SE from the squared SEs.
struct Scalar {
  double mean = 0.0, se = 0.0;
};
Scalar poolscalar(const std::vector<double>& q, const std::vector<double>* se) {
  // Standard errors are squared before pooling, because variances are what add up, and the root is
  // taken at the end: 0.3 enters as 0.09. No runs give zeros.
  int m = static_cast<int>(q.size());
  std::vector<double> u;
  if (se) for (double s : *se) u.push_back(s * s);
  RubinPool p = rubinpool(m, 1, q.data(), se ? u.data() : nullptr, true);
  Scalar s;
  if (m > 0) {
    s.mean = p.qbar[0];
    s.se = std::sqrt(p.T[0]);
  }
  return s;
}

// The mean of m matrices (or vectors) of the same size.
std::vector<double> meanof(const std::vector<const std::vector<double>*>& v) {
  // Averages element by element, the first matrix setting the size: {1, 2} and {3, 4} give {2, 3}.
  // No input gives an empty result.
  std::vector<double> r;
  if (v.empty()) return r;
  r.assign(v[0]->size(), 0.0);
  for (const auto* x : v)
    for (size_t e = 0; e < r.size() && e < x->size(); ++e) r[e] += (*x)[e];
  for (double& e : r) e /= static_cast<double>(v.size());
  return r;
}

// Fixed effects of one kind of record: the per-run gammas with their dispersions scaled by
// each run's sigma2; the robust part when every run has one.
struct GammaSet {
  // The runs lie one after another, so run k starts at k*F in g and at k*F*F in V. R can be
  // indexed that way only while robust is true, since a run without a robust matrix adds nothing
  // to it.
  std::vector<double> g, V, R;  // m gammas, m F x F model-based, m F x F robust
  bool robust = true;
};
// Appends one run. The dispersions must be scaled here, run by run, because sigma2 differs between
// runs and could not be factored out of their average. One run without a usable robust matrix
// switches the robust part off for the whole set.
void addgammas(GammaSet& s, int F, const std::vector<double>& g, const std::vector<double>& V,
               const std::vector<double>& R, double scale) {
  s.g.insert(s.g.end(), g.begin(), g.end());
  for (double x : V) s.V.push_back(x * scale);
  if (ismissingmat(R) || R.size() != static_cast<size_t>(F) * F) {
    s.robust = false;
  } else {
    for (double x : R) s.R.push_back(x * scale);
  }
}

// Averages the covariance matrices within the runs and hands them on for pooling. Two runs with a
// dispersion of 0.02 at sigma2 30 and 0.03 at sigma2 40 arrive as 0.6 and 1.2, which average to
// 0.9.
void fixedeffects(int F, bool lsonly, int m, const GammaSet& s) {
  size_t FF = static_cast<size_t>(F) * F;
  std::vector<double> W(FF, 0.0), Wr(FF, 0.0);
  for (int k = 0; k < m; ++k)
    for (size_t e = 0; e < FF; ++e) {
      W[e] += s.V[k * FF + e] / m;
      if (s.robust) Wr[e] += s.R[k * FF + e] / m;
    }
  // The missing value in the first element is how writepvvarcov learns that there are no robust
  // tables to print.
  if (!s.robust) Wr.assign(FF, 0.0), Wr[0] = veq::missingval;
  std::vector<int> dfcom = miavgargs.gdf;
  // Least squares uses the N level-1 records less the F gammas for each coefficient: N = 500 and F
  // = 4 give 496.
  if (lsonly) dfcom.assign(2 * static_cast<size_t>(F), static_cast<int>(est.N - F));
  writepvvarcov(F, lsonly, m, vcmode(), dfcom, s.g, W, Wr);
}

void heading(bool series_mi, const std::vector<int>& failed) {
  if (series_mi) {
    std::fputs(htmlmode ? "<h2>The Averaged Results for this Multiple Imputation Run</h2>\n"
                        : "\fTHE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n",
               outfile);
    if (!failed.empty()) {
      std::fprintf(outfile, "\nThese results do not reflect the failed sub ");
      std::fprintf(outfile, failed.size() == 1 ? "analysis: " : "analyses: ");
      // Runs are stored from 0 but shown from 1.
      for (int k : failed) std::fprintf(outfile, "%d ", k + 1);
      nl();
      nl();
    }
  } else {
    std::fputs(htmlmode ? "<h2>The Averaged Results for this Plausible Value Run</h2>\n"
                        : "\fTHE AVERAGED RESULTS FOR THIS PLAUSIBLE VALUE RUN\n",
               outfile);
  }
}

void boldline(const char* s) {
  if (htmlmode) std::fprintf(outfile, "<b>%s</b>", s);
  else std::fputs(s, outfile);
  nl();
}

void tauvcpvfile(int f, const double* T) {
  FILE* fp = veq::openoutput("tauvcpv.dat", vcmode());
  veq::writematrixrows(fp, f, T, f, "%15.7lf ");
  veq::closeoutput(fp);
}

// A Laplace-6 or EM-Laplace stage averaged over the runs whose stage succeeded.
void stagesection(const char* htmlhead, const char* texthead, int f, int F,
                  const std::vector<const StageRecord*>& recs, double sigma2) {
  // The number of runs here can be smaller than in the main tables, since only those whose stage
  // succeeded are passed in. Without any, not even the heading appears.
  int m = static_cast<int>(recs.size());
  if (m == 0) return;
  std::fputs(htmlmode ? htmlhead : texthead, outfile);
  std::vector<const std::vector<double>*> Ts;
  GammaSet s;
  // A stage record contributes no robust matrix, so only model-based tables follow.
  s.robust = false;
  for (const StageRecord* r : recs) {
    Ts.push_back(&r->T);
    s.g.insert(s.g.end(), r->gamma.begin(), r->gamma.end());
    for (double x : r->Vg) s.V.push_back(x * sigma2);
  }
  std::vector<double> T = meanof(Ts);
  printnewtau(f, 0, 0, 1, 0, T.data());
  fixedeffects(F, false, m, s);
}

}  // namespace

std::string avgoutputname() { return runfiles.outbase + (runfiles.serieshtml ? "_avg.html" : ".avg"); }

// Starts the average file with what the listing holds so far. It must run while the listing
// contains only the part to be shared, because everything up to the current position is copied.
void openavgoutput() {
  std::string name = avgoutputname();
  FILE* out = veq::openoutput(name, "w");
  if (outfile && !veq::listingisconsole()) {
    // The flush is needed before reading a stream that was just written. The position is kept
    // because reading moves it; the seek after the loop restores it and lets writing resume where
    // it stopped.
    std::fflush(outfile);
    long pos = std::ftell(outfile);
    std::rewind(outfile);
    std::vector<char> line(16384 + 2);
    while (std::fgets(line.data(), static_cast<int>(line.size()), outfile)) {
      // The line naming the outcome variable is left out of the copy.
      if (strncasecmp(line.data(), "  The outcome vari", 18) == 0) continue;
      if (std::strncmp(line.data(), "  Output file name", 18) == 0) {
        char* eq = std::strstr(line.data(), "= ");
        if (eq) {
          // Cuts the line just after "= " and puts the average file's name in place of the old
          // one. The cut also removes the line end, so the print adds it again.
          eq[2] = '\0';
          std::fprintf(out, "%s%s%s\n", line.data(), name.c_str(), htmlmode ? "<br>" : "");
          continue;
        }
      }
      std::fputs(line.data(), out);
    }
    std::fseek(outfile, pos, SEEK_SET);
  }
  veq::closeoutput(out);
}

// For imputations this form counts the current run as failed; for plausible values the argument
// has no effect.
void miaverage() { miaverage(false); }

// Reads the state file, closes it and writes the averaged listing. Without an open state file it
// does nothing, which also covers a second call, as the pointer is cleared once the blocks are
// read.
void miaverage(bool succeeded) {
  FILE* sf = runfiles.statefile;
  if (!sf) return;
  bool series_mi = mi.mirun != 0;
  // 1. Count and success flags.
  std::fflush(sf);
  std::fseek(sf, 0, SEEK_SET);
  int count = 0;
  unsigned char ok[kMaxRuns] = {};
  if (series_mi) {
    count = veq::get_i32(sf);
    veq::get_bytes(sf, ok, kMaxRuns);
    if (count < 1 || count > kMaxRuns) {
      std::printf("The imputation state file mixyzzy.dat holds a bad run count (%d)\n", count);
      veq::fatalexit(veq::kExitEof);
    }
    // The argument decides for the current run and overrides the flag read from the file.
    if (mi.miindex < kMaxRuns) ok[mi.miindex] = succeeded ? 1 : 0;
    // The earlier runs' blocks must have this run's sizes before anything is read as such.
    runfiles.statefile = nullptr;
    const BlockLayout here = currentlayout();
    veq::refusemixedruns(sf, mi.miindex, runfiles.statelen,
                         [&here](FILE* fp, long pos) { return stateblockbytes(fp, here, pos); });
    runfiles.statefile = sf;
    // The check of the earlier runs moves the file position, so reading starts again just behind
    // the head. The plausible value file has no such head and is read from its beginning.
    std::fseek(sf, veq::kStateHeadLength, SEEK_SET);
  } else {
    count = pv.pvcount;
    // A plausible value series keeps no success flags, so its runs count as successful.
    for (int k = 0; k < count && k < kMaxRuns; ++k) ok[k] = 1;
  }
  // 2-4. The blocks of the successful runs.
  BlockLayout L = currentlayout();
  int f = L.f, F = L.F;
  std::vector<RunBlock> blocks;
  std::vector<int> failed;
  // A failed run has no block to skip: flags 1, 0, 1 lead to two reads in a row, and run index 1
  // is noted as failed.
  for (int k = 0; k < count; ++k) {
    if (ok[k]) blocks.push_back(stateread(sf, L));
    else failed.push_back(k);
  }
  // 5. The state file has served its purpose.
  if (series_mi) {
    std::fclose(sf);
    std::remove("mixyzzy.dat");
  } else {
    veq::closescratch(sf);
  }
  runfiles.statefile = nullptr;
  int m = static_cast<int>(blocks.size());
  // The averaged listing continues after the copy of the first run's model description.
  FILE* listing = outfile;
  // Append mode keeps the text that openavgoutput copied. From here on the report functions write
  // to the average listing, since they use the global outfile.
  outfile = veq::openoutput(avgoutputname(), "a");
  int keepphase = popavphase;
  heading(series_mi, failed);
  if (m == 0) {
    nl();
    boldline("None of the sub analyses succeeded: there are no results to average.");
  } else {
    if (m == 1) {
      nl();
      boldline("Only one sub analysis succeeded: its between-analysis variance is taken as 0.");
    }
    ReportSymbols sym = reportsymbols();
    // Least squares.
    if (L.ls) {
      std::vector<double> s2;
      GammaSet s;
      // Each run's least-squares dispersion is paired with its own least-squares sigma2, not with
      // the final one.
      for (const RunBlock& b : blocks) {
        s2.push_back(b.sigma2ls);
        addgammas(s, F, b.gammals, b.Vg0ls, b.robustls, b.sigma2ls);
      }
      Scalar sig = poolscalar(s2, nullptr);
      if (htmlmode) std::fprintf(outfile, "<h3>Least Squares Estimates</h3>\n");
      else std::fprintf(outfile, "\n\n Least Squares Estimates\n");
      std::fprintf(outfile, " %s = %12.5lf", sym.sigma2.c_str(), sig.mean);
      nl();
      double keep = est.sigma2;
      fixedeffects(F, true, m, s);
      est.sigma2 = keep;
    }
    if (L.em) {
      std::vector<double> s2, s2se, chi;
      std::vector<const std::vector<double>*> Ts, rels, chis;
      long nols = 0;
      for (const RunBlock& b : blocks) {
        s2.push_back(b.sigma2);
        // A missing standard error becomes 0, or the missing value itself would be squared into
        // the pooled variance.
        s2se.push_back(veq::ismissing(b.sigma2se) ? 0.0 : b.sigma2se);
        Ts.push_back(&b.T);
        rels.push_back(&b.reliab);
        chis.push_back(&b.chisq);
        nols += b.nols;
      }
      // Whole-number average of the units used per run: 159 and 160 give 159. The notes below
      // appear when it differs from est.J.
      nols /= m;
      Scalar sig = poolscalar(s2, &s2se);
      // These are plain means; no variance between runs is worked out for them.
      std::vector<double> T = meanof(Ts), rel = meanof(rels), chisq = meanof(chis);
      std::fputs(htmlmode ? "<h3>EM results</h3>\n" : "\n\nEM RESULTS\n\n", outfile);
      if (settings.fixsigma2 == 0.0) {
        std::fprintf(outfile, " %s = %12.5lf\n", sym.sigma2.c_str(), sig.mean);
        // The standard error of sigma2 exists only under full maximum likelihood.
        if (L.fullml) std::fprintf(outfile, " Standard Error of %s = %12.5lf\n", sym.sigma2.c_str(), sig.se);
      }
      printnewtau(f, 0, 0, 1, 0, T.data());
      if (settings.printvc) tauvcpvfile(f, T.data());
      printtaucorr(f, T.data());
      printreliab(f, rel.data());
      if (nols != est.J && est.J > 0) veq::sufficientnote("reliability estimates", nols);
      // Fixed effects of the (unit-specific) fit.
      GammaSet s;
      for (const RunBlock& b : blocks) addgammas(s, F, b.gamma, b.Vg, b.robust, b.sigma2);
      // Marks the tables that follow as those of the unit-specific fit; the population-average
      // part sets 1, and the caller's value returns at the end.
      popavphase = 0;
      fixedeffects(F, false, m, s);
      std::vector<int> k(f);
      // Number of level-2 terms behind each random coefficient, for the variance component table;
      // 0 when the coefficient has no entry in randcoef.
      for (int a = 0; a < f; ++a)
        k[a] = static_cast<size_t>(a) < est.randcoef.size() ? mia.nl2terms[est.randcoef[a]] : 0;
      printvarcomp(f, nols, T.data(), chisq.data(), k.data(), sig.mean);
      if (nols != est.J && est.J > 0) veq::sufficientnote("chi-square statistics", nols);
    } else if (!L.ls) {
      GammaSet s;
      // With no estimated sigma2 in this branch, the dispersions are scaled by the fixed value, or
      // by 1 when none is set.
      double s2 = settings.fixsigma2 != 0.0 ? settings.fixsigma2 : 1.0;
      for (const RunBlock& b : blocks) addgammas(s, F, b.gamma, b.Vg, b.robust, s2);
      popavphase = 0;
      fixedeffects(F, false, m, s);
    }
    if (L.popav) {
      GammaSet s;
      for (const RunBlock& b : blocks)
        addgammas(s, F, b.pagamma, b.paVg, b.parobust, L.em ? b.sigma2 : (settings.fixsigma2 != 0.0 ? settings.fixsigma2 : 1.0));
      popavphase = 1;
      fixedeffects(F, false, m, s);
    }
    popavphase = keepphase;
    // A least-squares fit without random coefficients gets no such lines, because writepvvarcov
    // writes no files for least-squares tables.
    if (settings.printvc && !(L.ls && f == 0)) {
      auto line = [](const char* s) {
        std::fputs(s, outfile);
        nl();
      };
      std::fputs("\n", outfile);
      if (f > 0) line("tauvcpv.dat, containing the PV average tau has been created.");
      line("gamvcpv.dat, containing the variance-covariance matrix of gamma has been created.");
      line("gamvcpvr.dat, containing the robust variance-covariance matrix of gamma has\nbeen created.");
      line("The above files have been created with a (nE15.7,1X) format.");
      if (F > 60) {
        std::fprintf(outfile, "Due to the high number of gammas, each line of the gamma matrices have been\nsplit across %ld lines.",
                     static_cast<long>((F + 59) / 60));
        nl();
      }
    }
    // The stages after the penalized quasi-likelihood iterations.
    std::vector<const StageRecord*> l6, eml;
    double s2 = 1.0;
    for (const RunBlock& b : blocks) {
      if (b.laplace6.ok) l6.push_back(&b.laplace6);
      if (b.emlaplace.ok) eml.push_back(&b.emlaplace);
      if (L.em) s2 = b.sigma2;
    }
    stagesection("<h3>Laplace Results</h3>\n", "\nLaplace Results\n", f, F, l6, s2);
    stagesection("<h3>EM Laplace Results</h3>\n", "\nEM Laplace Results\n", f, F, eml, s2);
  }
  if (htmlmode) std::fprintf(outfile, "</body></html>\n");
  FILE* avg = outfile;
  // The run's own listing becomes the output again before the average file is closed, so outfile
  // never points at a closed stream.
  outfile = listing;
  veq::closeoutput(avg);
}

// Combines the average covariance W with the variance of the gammas between runs. The robust
// tables swap W for Wr but share the same means and between part. The order of the tables is
// model-based, then robust, each followed by its hypothesis tests.
void writepvvarcov(int F, bool lsonly, int m, const char* mode, const std::vector<int>& dfcom,
                   const std::vector<double>& g, const std::vector<double>& W, const std::vector<double>& Wr) {
  size_t FF = static_cast<size_t>(F) * F;
  // 1. Between part, already carrying (1 + 1/m).
  RubinPool p = rubinpool(m, F, g.data(), nullptr);
  std::vector<double> Bt(FF);
  // The factor allows for a finite number of runs: m = 5 and B = 0.10 give 0.12, and with W = 0.9
  // the total variance is 1.02.
  for (size_t e = 0; e < FF; ++e) Bt[e] = (1.0 + 1.0 / m) * p.B[e];
  // 2-3. Degrees of freedom and total variances.
  std::vector<int> df = pooleddf(F, m, W, Bt, dfcom);
  std::vector<double> T(FF), Tr;
  for (size_t e = 0; e < FF; ++e) T[e] = W[e] + Bt[e];
  bool robust = !ismissingmat(Wr);
  std::vector<int> dfr;
  if (robust) {
    Tr.resize(FF);
    for (size_t e = 0; e < FF; ++e) Tr[e] = Wr[e] + Bt[e];
    // The degrees of freedom depend on the ratio of within to between variance, so the robust
    // variances need their own set.
    dfr = pooleddf(F, m, Wr, Bt, dfcom);
  }
  // 4. Tables and hypothesis tests.
  bool pvseries = pv.pvrun != 0;
  // The codes select the form of the table by series and by least squares or not; rkind must
  // follow the same pattern for the robust twin.
  int kind = lsonly ? (pvseries ? 12 : 8) : (pvseries ? 14 : 4);
  int rkind = lsonly ? (pvseries ? 13 : 9) : (pvseries ? 15 : 7);
  std::string oname = outcomename();
  printoutcome(T.data(), p.qbar.data(), F, df.data(), kind, oname, F);
  printfixedeffects(T.data(), p.qbar.data(), F, df.data(), kind);
  if (havecontrasts()) glht(F, p.qbar.data(), T.data(), F);
  if (robust) {
    printoutcome(Tr.data(), p.qbar.data(), F, dfr.data(), rkind, oname, F);
    printfixedeffects(Tr.data(), p.qbar.data(), F, dfr.data(), rkind);
    if (havecontrasts()) glht(F, p.qbar.data(), Tr.data(), F);
  }
  // 5. Files.
  if (lsonly || !settings.printvc) return;
  // Each file holds the averaged gammas first, at most 60 to a line, and then their total
  // covariance matrix.
  FILE* fp = veq::openoutput("gamvcpv.dat", mode);
  veq::writevalues(fp, 0, 0, F, 60, p.qbar.data(), "%15.7lf ");
  veq::writematrixrows(fp, F, T.data(), F, "%15.7lE ");
  veq::closeoutput(fp);
  if (robust) {
    fp = veq::openoutput("gamvcpvr.dat", mode);
    veq::writevalues(fp, 0, 0, F, 60, p.qbar.data(), "%15.7lf ");
    veq::writematrixrows(fp, F, Tr.data(), F, "%15.7lE ");
    veq::closeoutput(fp);
  }
}

}  // namespace veq2

namespace veq2 {
// The plausible value index starts at 0, so of 5 runs the one with index 4 is the last; an
// imputation series relies on its milast flag instead.
bool lastofseries() { return (mi.mirun && mi.milast) || (pv.pvrun && pv.pvindex == pv.pvcount - 1); }
}  // namespace veq2
