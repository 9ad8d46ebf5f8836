#include "zuk2/cmdfile/writecmd.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdwrite.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "zuk2/model/family.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

namespace {

using K = veq::CmdKey;
constexpr veq::ProgramId kProg = veq::ProgramId::zuk2;

const char* word(K key) { return veq::cmdword(kProg, key); }

bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }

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
  std::string line = word(K::rowcol) + listname(0, k) + "=";
  for (size_t i = 0; i < items.size(); ++i) line += (i ? "+" : "") + items[i];
  return line;
}

void modellines(FILE* fp) {
  for (int e = 0; e < lists.blocks; ++e) {
    // Equations a multinomial file did not give stay unwritten.
    if (lists.sel(e, settings.outcome) != -1) continue;
    std::string l1 = word(K::level1) + listname(0, settings.outcome) + "=";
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
  const veq::OutcomeFamily fam = outcomefamily();
  if (fam.logit()) return fam.multiplier() ? "BINOMIAL" : "BERNOULLI";
  if (fam.count()) return "POISSON";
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

// <key>Y/<names> and <namekey><name> when a name is set, or <key>N: a row or column residual file.
void unitfilelines(FILE* fp, K key, K namekey, bool on, const std::string& names, const std::string& name) {
  if (!on) {
    veq::writekeyline(fp, kProg, key, "N");
    return;
  }
  veq::writekeyline(fp, kProg, key, "Y/" + names);
  if (!name.empty()) veq::writekeyline(fp, kProg, namekey, name);
}

}  // namespace

void writecmdfile(const std::string& path) {
  FILE* fp = veq::openoutput(path, "w+");
  veq::writecmdheader(fp, runfiles.datasource);
  if (!outcomefamily().linear()) {
    veq::writemacrolines(fp, kProg, settings.stopval, settings.stopmacro, settings.macroit, settings.numit,
                         settings.contflag);
    // The count or exposure variable and the categories belong to the model: a rerun keeps them.
    std::string nonlin = nonlinword();
    if (outcomefamily().categorical())
      nonlin += "," + std::to_string(settings.ncat);
    else if (settings.hascountvar)
      nonlin += "," + listname(0, settings.countvar);
    veq::writekeyline(fp, kProg, K::nonlin, nonlin);
  } else {
    veq::writelinearlines(fp, kProg, settings.numit, settings.stopval, settings.contflag);
  }
  modellines(fp);
  veq::writeynline(fp, kProg, K::dofisher, settings.dofisher != 0);
  veq::writekeyline(fp, kProg, K::hypoth, "n");
  veq::writefixsigma2line(fp, kProg, settings.fixsigma2);
  if (settings.deviance != veq::missingval) veq::writedeviancelines(fp, kProg, settings.deviance, settings.df);
  veq::writekeyline(fp, kProg, K::fixtau, std::to_string(settings.fixtaurows));
  veq::writekeyline(fp, kProg, K::fixdelta, std::to_string(settings.fixtaucols));
  if (settings.diagtaurows) veq::writeynline(fp, kProg, K::diagonalizetaurows, true);
  if (settings.diagtaucols) veq::writeynline(fp, kProg, K::diagonalizetaucols, true);
  // Every hypothesis with rows, in hypothesis order, its rows in the order given.
  for (int h = 1; h <= kMaxHypotheses; ++h)
    for (size_t r = 0; r < settings.contrasts.size(); ++r)
      if (settings.contrasthyp[r] == h) veq::writegammaline(fp, kProg, h, settings.contrasts[r]);
  veq::writekeyline(fp, kProg, K::deflection, settings.deflection == 2 ? "CUMULATIVE" : "INDEPENDENT");
  veq::writenamesline(fp, kProg, K::level1weight, settings.l1weightvar ? listname(0, settings.l1weightvar) : "");
  veq::writenamesline(fp, kProg, K::rowweight, settings.rowweightvar ? listname(1, settings.rowweightvar) : "");
  if (mdm.deletenow == 0) {
    std::string names;
    for (int k = 1; k <= counts.n1; ++k) {
      if (lists.l1delete[static_cast<size_t>(k - 1)] < 2) continue;
      if (!names.empty()) names += ",";
      names += listname(0, k);
    }
    veq::writenamesline(fp, kProg, K::level1deletion, names);
  }
  if (settings.firstcoleff) {
    std::string names;
    for (int v : lists.firstcolvars) {
      if (v < 0) break;
      if (!names.empty()) names += ",";
      names += listname(1, v);
    }
    if (!names.empty()) veq::writekeyline(fp, kProg, K::firstcoleff, names);
  }
  if (settings.debuglevel) veq::writekeyline(fp, kProg, K::debug, std::to_string(settings.debuglevel));
  veq::writekeyline(fp, kProg, K::output, veq::outname);
  veq::writeynline(fp, kProg, K::fulloutput, settings.fulloutput != 0);
  veq::writekeyline(fp, kProg, K::title, settings.title);
  veq::writekeyline(fp, kProg, K::accel, std::to_string(settings.accel));
  if (settings.resrow || settings.rescol) veq::writeresfiltypeline(fp, kProg, settings.resfiltype);
  unitfilelines(fp, K::resrow, K::resrowname, settings.resrow != 0, unitnames(lists.resrowvars, 1, counts.nrow),
                settings.resrowname);
  unitfilelines(fp, K::rescol, K::rescolname, settings.rescol != 0, unitnames(lists.rescolvars, 2, counts.ncol),
                settings.rescolname);
  if (!settings.startvalsname.empty()) veq::writekeyline(fp, kProg, K::startvals, settings.startvalsname);
  // The run writes its graph-equation file: the rerun asks for it again, as the other programs'
  // rerun files do.
  if (!settings.graphname.empty()) veq::writekeyline(fp, kProg, K::graphgammas, settings.graphname);
  veq::closeoutput(fp);
}

}  // namespace zuk2
