#include "zuk2/cmdfile/writecmd.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdwrite.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

namespace {

bool multinomial() { return settings.nonlintype == 3 && !settings.ordinal; }

// Whether a coefficient has any record in the three tables (a threshold named on the LEVEL1:
// line has its intercept records at least).
bool hasrecords(int k, int eq) {
  auto in = [&](const TermRecord* t, int cap) {
    for (int i = 0; i < cap && t[i].inuse; ++i)
      if (t[i].coef == k && (!multinomial() || t[i].category == eq)) return true;
    return false;
  };
  return in(FixedTermTable, kFixedTerms) || in(RowTermTable, kRowTerms) || in(ColTermTable, kColTerms);
}

const char* centercode(int c) {
  switch (c) {
    case 1: return ",1";
    case 2: return ",2";
    case 3: return ",D";
    default: return "";
  }
}

// True when the table has a random intercept record of coefficient k in equation eq.
bool randomintercept(const TermRecord* t, int cap, int src, int k, int eq) {
  for (int i = 0; i < cap && t[i].inuse; ++i)
    if (t[i].coef == k && t[i].predsrc == src && t[i].pred == 0 && !t[i].notrandom &&
        (!multinomial() || t[i].category == eq))
      return true;
  return false;
}

// ROWCOL: line of coefficient k: its fixed records in table order (theta, predictors with their
// random state and centring, products), then RANDOMB and RANDOMC.
std::string rowcolline(int k, int eq) {
  std::vector<std::string> items;
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    if (f.coef != k || (multinomial() && f.category != eq) || f.nfactors == 0) continue;
    if (f.product) {
      items.push_back(listname(1, f.pred) + "*" + listname(2, f.pred2));
    } else if (f.predsrc == 1 && f.pred == 0) {
      items.emplace_back("theta");
    } else {
      const bool row = f.predsrc == 1;
      const int link = row ? f.collink : f.rowlink;
      const TermRecord& r = row ? ColTermTable[link] : RowTermTable[link];
      std::string t = listname(f.predsrc, f.pred) + (r.notrandom ? "(FIXED)" : "(RANDOM)");
      const std::vector<int>& cent = row ? lists.rowcenter : lists.colcenter;
      if (cent[static_cast<size_t>(f.pred)] == 2) t += ",2";
      items.push_back(t);
    }
  }
  if (randomintercept(RowTermTable, kRowTerms, 1, k, eq)) items.emplace_back("RANDOMB");
  if (randomintercept(ColTermTable, kColTerms, 2, k, eq)) items.emplace_back("RANDOMC");
  std::string line = "ROWCOL:" + listname(0, k) + "=";
  for (size_t i = 0; i < items.size(); ++i) line += (i ? "+" : "") + items[i];
  return line;
}

void modellines(FILE* fp) {
  for (int e = 0; e < lists.blocks; ++e) {
    // Equations a multinomial file did not give stay unwritten.
    if (lists.sel(e, settings.outcome) != -1) continue;
    std::string l1 = "LEVEL1:" + listname(0, settings.outcome) + "=";
    std::vector<int> coefs;
    for (int k = 0; k < lists.l1slots; ++k) {
      if (lists.sel(e, k) != 1) continue;
      // The thresholds of an ordinal run are predictors from the start; only those the model
      // names carry records.
      if (k > counts.n1 && !hasrecords(k, e)) continue;
      coefs.push_back(k);
      l1 += listname(0, k);
      l1 += centercode(lists.l1centershow[static_cast<size_t>(k)]);
      l1 += "+";
    }
    std::fprintf(fp, "%sRANDOM\n", l1.c_str());
    // A coefficient without records had no ROWCOL: line (those that have one come first).
    for (int k : coefs)
      if (hasrecords(k, e)) std::fprintf(fp, "%s\n", rowcolline(k, e).c_str());
  }
}

const char* nonlinword() {
  if (settings.nonlintype == 1) return settings.hascountvar ? "BINOMIAL" : "BERNOULLI";
  if (settings.nonlintype == 2) return "POISSON";
  return settings.ordinal ? "ORDINAL" : "MULTINOMIAL";
}

std::string unitnames(const std::vector<int>& slots, int src, int n) {
  std::string s;
  for (int i = 0; i < n && i < static_cast<int>(slots.size()); ++i) {
    if (slots[static_cast<size_t>(i)] == 0) continue;
    if (!s.empty()) s += ",";
    s += listname(src, slots[static_cast<size_t>(i)]);
  }
  return s;
}

}  // namespace

void writecmdfile(const std::string& path) {
  FILE* fp = veq::openoutput(path, "w+");
  veq::writecmdheader(fp, runfiles.datasource);
  if (settings.nonlintype != 0) {
    veq::writemacrolines(fp, settings.stopval, settings.stopmacro, settings.macroit, settings.numit, settings.contflag);
    // The count or exposure variable and the categories belong to the model: a rerun keeps them.
    if (settings.nonlintype == 3)
      std::fprintf(fp, "NONLIN:%s,%d\n", nonlinword(), settings.ncat);
    else if (settings.hascountvar)
      std::fprintf(fp, "NONLIN:%s,%s\n", nonlinword(), listname(0, settings.countvar).c_str());
    else
      std::fprintf(fp, "NONLIN:%s\n", nonlinword());
  } else {
    veq::writelinearlines(fp, settings.numit, settings.stopval, settings.contflag);
  }
  modellines(fp);
  std::fputs(settings.dofisher ? "DOFISHER:Y\n" : "DOFISHER:N\n", fp);
  std::fputs("HYPOTH:n\n", fp);
  veq::writefixsigma2line(fp, settings.fixsigma2);
  if (settings.deviance != veq::missingval) veq::writedeviancelines(fp, settings.deviance, settings.df);
  std::fprintf(fp, "FIXTAU:%d\n", settings.fixtaurows);
  std::fprintf(fp, "FIXDELTA:%d\n", settings.fixtaucols);
  if (settings.diagtaurows) std::fputs("DIAGONALIZETAUROWS:Y\n", fp);
  if (settings.diagtaucols) std::fputs("DIAGONALIZETAUCOLS:Y\n", fp);
  // Every hypothesis with rows, in hypothesis order, its rows in the order given.
  for (int h = 1; h <= kMaxHypotheses; ++h)
    for (size_t r = 0; r < settings.contrasts.size(); ++r)
      if (settings.contrasthyp[r] == h) veq::writegammaline(fp, h, settings.contrasts[r]);
  std::fputs(settings.deflection == 2 ? "DEFLECTION:CUMULATIVE\n" : "DEFLECTION:INDEPENDENT\n", fp);
  veq::writenamesline(fp, "LEVEL1WEIGHT:", settings.l1weightvar ? listname(0, settings.l1weightvar) : "");
  veq::writenamesline(fp, "ROWWEIGHT:", settings.rowweightvar ? listname(1, settings.rowweightvar) : "");
  if (mdm.deletenow == 0) {
    std::string names;
    for (int k = 1; k <= counts.n1; ++k) {
      if (lists.l1delete[static_cast<size_t>(k - 1)] < 2) continue;
      if (!names.empty()) names += ",";
      names += listname(0, k);
    }
    veq::writenamesline(fp, "LEVEL1DELETION:", names);
  }
  if (settings.firstcoleff) {
    std::string names;
    for (int v : lists.firstcolvars) {
      if (v < 0) break;
      if (!names.empty()) names += ",";
      names += listname(1, v);
    }
    if (!names.empty()) std::fprintf(fp, "FIRSTCOLEFF:%s\n", names.c_str());
  }
  if (settings.debuglevel) std::fprintf(fp, "DEBUG:%d\n", settings.debuglevel);
  std::fprintf(fp, "OUTPUT:%s\n", veq::outname.c_str());
  std::fputs(settings.fulloutput ? "FULLOUTPUT:Y\n" : "FULLOUTPUT:N\n", fp);
  std::fprintf(fp, "TITLE:%s\n", settings.title.c_str());
  std::fprintf(fp, "ACCEL:%d\n", settings.accel);
  if (settings.resrow || settings.rescol) veq::writeresfiltypeline(fp, settings.resfiltype);
  if (settings.resrow) {
    std::fprintf(fp, "RESROW:Y/%s\n", unitnames(lists.resrowvars, 1, counts.nrow).c_str());
    if (!settings.resrowname.empty()) std::fprintf(fp, "RESROWNAME:%s\n", settings.resrowname.c_str());
  } else {
    std::fputs("RESROW:N\n", fp);
  }
  if (settings.rescol) {
    std::fprintf(fp, "RESCOL:Y/%s\n", unitnames(lists.rescolvars, 2, counts.ncol).c_str());
    if (!settings.rescolname.empty()) std::fprintf(fp, "RESCOLNAME:%s\n", settings.rescolname.c_str());
  } else {
    std::fputs("RESCOL:N\n", fp);
  }
  if (!settings.startvalsname.empty()) std::fprintf(fp, "STARTVALS:%s\n", settings.startvalsname.c_str());
  // The run writes its graph-equation file: the rerun asks for it again, as the other programs'
  // rerun files do.
  if (!settings.graphname.empty()) std::fprintf(fp, "GRAPHGAMMAS:%s\n", settings.graphname.c_str());
  veq::closeoutput(fp);
}

}  // namespace zuk2
