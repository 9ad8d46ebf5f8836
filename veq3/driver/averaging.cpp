#include "veq3/driver/averaging.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/run/statefile.h"
#include "veq3/cmdfile/writecmd.h"
#include "veq3/driver/analysis.h"
#include "veq3/driver/exithooks.h"
#include "veq3/driver/listingopen.h"
#include "veq3/model/estimstate.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/results/fitextras.h"
#include "veq3/results/average3.h"
#include "veq3/results/reports.h"

namespace veq3 {

using namespace veq;

namespace {

// The results of the passes of a plausible-value analysis (a scratch file).
FILE* pvstate = nullptr;

bool pvseries() { return settings.plausvals && !cmdopts.mirun; }

std::string averagedname() { return listingseries.base + (listingseries.html ? "_avg.html" : ".avg"); }

// Counts of the variance-component tables: per random level-1 coefficient its level-2 terms
// random and fixed at level 3, per random level-2 coefficient its level-3 terms.
void chicounts(std::vector<int>& na, std::vector<int>& nb, std::vector<int>& na3) {
  na.assign(terms.P, 0);
  nb.assign(terms.P, 0);
  na3.assign(terms.Q, 0);
  for (int i = 0; i < terms.P; ++i) {
    const int c = terms.rand1[i];
    for (int q = terms.termfirst[c]; q < terms.termfirst[c] + terms.l2nterms[c]; ++q)
      (model.fixed2(0, q) == 0 ? na[i] : nb[i]) += 1;
  }
  for (int i = 0; i < terms.Q; ++i) na3[i] = terms.l3nterms[terms.rand2[i]];
}

// The report tables of the averaged listing, drawn by the run's own table routines.
MiTables averagetables(const MiDims& d) {
  MiTables t;
  const int n2 = d.n2, n3 = d.n3, g = d.g;
  const long J = static_cast<long>(l2store.n.size()), K = static_cast<long>(l3store.J.size());
  t.taus = [=](const MiAverages& a) {
    const MiRecord& m = a.mean;
    std::vector<double> sepi(static_cast<size_t>(n2) * n2, 0.0), seb(static_cast<size_t>(n3) * n3, 0.0);
    const bool se = !a.tause.empty();
    if (se) {
      size_t e = 0;
      for (int i = 0; i < n2; ++i)
        for (int j = 0; j <= i; ++j, ++e) sepi[i + static_cast<size_t>(j) * n2] = sepi[j + static_cast<size_t>(i) * n2] = a.tause[e];
      for (int i = 0; i < n3; ++i)
        for (int j = 0; j <= i; ++j, ++e) seb[i + static_cast<size_t>(j) * n3] = seb[j + static_cast<size_t>(i) * n3] = a.tause[e];
    }
    outnewline(outfile);
    printtaupi(0, 0, n2, m.taupi.data());
    if (se) printtaupi(1, 0, n2, sepi.data());
    printtaucorr(1, n2, m.taupi.data());
    printreliab(n2, m.rel2.data(), 1);
    if (m.nrel2 != J) {
      analysisunits = J;
      sufficientnote("reliability estimates", m.nrel2);
    }
    printnewtau(0, 0, n3, m.taubeta.data());
    if (se) printnewtau(1, 0, n3, seb.data());
    printtaucorr(2, n3, m.taubeta.data());
    printreliab(n3, m.rel3.data(), 2);
    if (m.nrel3 != K) {
      analysisunits = K;
      sufficientnote("reliability estimates", m.nrel3);
    }
  };
  t.fixedeffects = [=](int kind, const std::vector<double>& gamma, const std::vector<double>& T,
                       const std::vector<int>& df) {
    std::vector<double> v(static_cast<size_t>(g) * g, 0.0);
    for (int i = 0; i < g; ++i) v[i + static_cast<size_t>(i) * g] = T[i];
    std::vector<int> dfs(df);
    dfs.resize(2 * static_cast<size_t>(g), 0);
    for (int i = 0; i < g; ++i)
      if (static_cast<size_t>(g + i) < est.df.size()) dfs[g + i] = est.df[g + i];
    printoutcome(g, dfs.data(), kind, v.data(), gamma.data(), g, 1.0);
    // Odds or event-rate ratios of a Bernoulli, binomial or Poisson series.
    printfixedeffects(g, dfs.data(), kind, v.data(), gamma.data(), g, 1.0);
  };
  t.hypotheses = [=](const std::vector<double>& gamma, const std::vector<double>& Tm) {
    if (Tm.size() == static_cast<size_t>(g) * g && gamma.size() >= static_cast<size_t>(g))
      testhypothesesat(gamma.data(), Tm.data(), g);
  };
  t.chisquares = [=](const MiAverages& a) {
    const MiRecord& m = a.mean;
    std::vector<int> na, nb, na3;
    chicounts(na, nb, na3);
    printvarcomp(1, n2, m.nchi2, m.nchi3, na.data(), nb.data(), m.taupi.data(), m.chi2.data(), m.sigma2);
    if (m.nchi2 != J) {
      analysisunits = J;
      sufficientnote("chi-square statistics", m.nchi2);
    }
    printvarcomp(2, n3, m.nchi3, 1, na3.data(), na3.data(), m.taubeta.data(), m.chi3.data(), m.sigma2);
    if (m.nchi3 != K) {
      analysisunits = K;
      sufficientnote("chi-square statistics", m.nchi3);
    }
  };
  // A Bernoulli, binomial or Poisson series: the population-average tables follow.
  t.markpopavg = [] {
    reportflags.nonlinear = 1;
    reportflags.popavg = 1;
  };
  return t;
}

// The next plausible value takes the place of the current one in the model; the command file
// of the next pass says so.
void nextplausible() {
  const int v = settings.pvvars[static_cast<size_t>(settings.pvindex)];
  const int p = settings.pvcurvar;
  if (model.sel(0, p) == -1) {
    model.sel(0, p) = 0;
    model.sel(0, v) = -1;
    model.outcome = v;
  } else {
    runflags.pvswaps = 1;
    model.sel(0, p) = 0;
    model.sel(0, v) = 1;
    if (model.l1cent[static_cast<size_t>(p)]) {
      model.l1cent[static_cast<size_t>(v)] = model.l1cent[static_cast<size_t>(p)];
      model.l1cent[static_cast<size_t>(p)] = 0;
    }
  }
  settings.pvcurvar = v;
  writecmdfile(usetempname(pvcmdname));
  runfiles.cmdname = pvcmdname;
}

}  // namespace

void beginseries() {
  if (cmdopts.mirun) {
    const int first = cmdopts.runnumber == 0;
    beginstatefile();
    if (first && !listingisconsole()) avgoutname(outfile, averagedname());
    return;
  }
  if (!pvseries() || !settings.pvfirst) return;
  if (!listingisconsole()) avgoutname(outfile, averagedname());
  pvstate = openscratch();
}

FILE* seriesstate() { return cmdopts.mirun ? runfiles.statefile : pvseries() ? pvstate : nullptr; }

bool lastofseries() {
  if (cmdopts.mirun) return cmdopts.milast != 0;
  return pvseries() && settings.pvindex == settings.npvvars - 1;
}

void miaverage(int success) {
  const int pv = pvseries();
  FILE* sf = seriesstate();
  if (!sf) return;
  MiDims d;
  d.n2 = terms.P;
  d.n3 = terms.Q;
  d.g = terms.F;
  d.fisher = settings.fishertype != 0;
  d.popavg = runflags.pqlrun ? 1 : 0;
  // The records can be read only when this run got as far as its model's dimensions; the tables
  // of the fixed effects and of the chi-squares need its degrees of freedom too.
  const bool known = terms.F > 0 && terms.P > 0 && terms.Q > 0;
  const bool counted = known && est.df.size() >= 2 * static_cast<size_t>(terms.F);
  MiSeries s;
  if (known && !pv) {
    runfiles.statefile = nullptr;
    const long bytes = mirecordbytes(d);
    refusemixedruns(sf, cmdopts.runnumber, runfiles.statelength, [bytes](FILE*, long) { return bytes; });
    runfiles.statefile = sf;
  }
  if (known) {
    s = readstatefile(sf, d, pv, pv ? settings.pvindex + 1 : 0, cmdopts.runnumber, success);
  } else if (!pv) {
    std::rewind(sf);
    const int count = get_i32(sf);
    unsigned char flags[128] = {};
    get_bytes(sf, flags, sizeof flags);
    for (int i = 0; i < count && i < 128; ++i)
      if (!flags[i] || i == cmdopts.runnumber) s.failed.push_back(i);
  }
  if (pv) {
    closescratch(pvstate);
    pvstate = nullptr;
  } else {
    std::fclose(runfiles.statefile);
    runfiles.statefile = nullptr;
    std::remove(kStateFileName);
  }
  // The averaged listing takes the place of the run's own.
  if (!listingisconsole()) {
    if (outfile) finishlisting3(0);
    outfile = openoutput(averagedname(), "a+");
    htmlmode = listingseries.html;
  }
  MiReportInput in;
  in.pv = pv;
  in.failed = s.failed;
  if (counted) in.owndf.assign(est.df.begin(), est.df.begin() + terms.F);
  in.fixedsigma2 = settings.fixsigma2;
  in.sigma2name = notation.sigma2name;
  in.taupiname = notation.taupiname;
  in.taubetaname = notation.taubetaname;
  const MiAverages a = miaverages(s, d);
  // The averaged unit-specific tables come first, whatever pass this run ended in.
  if (runflags.pqlrun) {
    reportflags.nonlinear = 1;
    reportflags.popavg = 0;
    reportflags.linearstage = 0;
  }
  miaveragereport(in, a, s, d, known ? averagetables(d) : MiTables{});
  if (!success && outfile && !listingisconsole()) {
    FILE* fp = outfile;
    outfile = nullptr;
    closeoutput(fp);
  }
}

void endpass() {
  if (!pvseries() || settings.pvindex + 1 >= settings.npvvars) fatalexit(kExitOk);
  finishlisting3(0);
  settings.pvindex += 1;
  nextplausible();
  settings.pvfirst = 0;
  // The next pass reads the MDM file and its command file afresh.
  if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
  runfiles.mdmfile = nullptr;
  resetestimation();
  runfiles.mdmfile = openfile(runfiles.mdmname, "rb");
  readmdmheader();
  modelpass();
}

}  // namespace veq3
