#include "veqzuk/cmdfile/writecmd.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdwrite.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "veqzuk/model/mdmheader.h"
#include "veqzuk/model/runstate.h"

namespace veqzuk {

namespace {

using K = veq::CmdKey;
constexpr veq::ProgramId kProg = veq::ProgramId::veqzuk;

const char* word(K key) { return veq::cmdword(kProg, key); }
// "<word><value>" with the word in lower case, as the level-2 and row/column lines are written.
std::string lowerline(K key, const std::string& value) {
  return veq::cmdkeyline(veq::cmdentry(kProg, key), value, veq::CmdCase::lower);
}

// The name as the LEVEL1:, deletion and residual-file lines write it (left-justified, at most 8).
std::string leftslot(int lev, int k) { return veq::leftnamestr(mdm.names[lev][static_cast<size_t>(k)]); }

const char* mark(const TermRecord& t) { return t.fixed ? "(fixed)" : "(random)"; }
std::string centring(int lev, int k) {
  const int c = model.center[lev][static_cast<size_t>(k)];
  return c ? "," + std::to_string(c) : std::string();
}

void append(std::string& line, const std::string& item) {
  if (!line.empty()) line += "+";
  line += item;
}

// The record of (p, q) in table whose third factor is the intercept of lev, -1 when none.
int interceptof(const TermRecord* table, int p, int q, int lev) {
  for (int i = 0; i < kTermSlots && table[i].inuse; ++i) {
    const TermRecord& t = table[i];
    if (t.nfactors == 3 && t.varindex[0] == p && t.varindex[1] == q && t.source[2] == lev && t.varindex[2] == 0)
      return i;
  }
  return -1;
}

// The rowcol: line of the level-2 term (p, q): its terms in the order of their fixed effects
// (THETA, row and column predictors, products), then the random intercepts. Nothing when the
// term had no row/column equation.
void rowcolline(FILE* fp, int p, int q) {
  const int ri = interceptof(RowTermTable, p, q, kRow);
  const int ci = interceptof(ColTermTable, p, q, kCol);
  if (ri < 0 || ci < 0) return;
  std::string body;
  for (int i = 0; i < kFixedSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    if (f.nfactors == 0 || f.varindex[0] != p || f.varindex[1] != q) continue;
    const int k = f.varindex[2];
    if (f.product) {
      append(body, listname(kRow, k) + "*" + listname(kCol, f.varindex[3]));
    } else if (f.source[2] == kRow && f.rowlink >= 0) {
      append(body, "theta");
    } else if (f.source[2] == kRow) {
      append(body, listname(kRow, k) + mark(ColTermTable[f.collink]) + (k ? centring(kRow, k) : ""));
    } else {
      append(body, listname(kCol, k) + mark(RowTermTable[f.rowlink]) + (k ? centring(kCol, k) : ""));
    }
  }
  if (!RowTermTable[ri].fixed) append(body, "randomb");
  if (!ColTermTable[ci].fixed) append(body, "randomc");
  std::fprintf(fp, "%s\n", lowerline(K::rowcol, listname(kL2, q) + "=" + body).c_str());
}

// The level2: line of coefficient coef and the rowcol: lines of its level-2 terms.
void coefficientlines(FILE* fp, size_t coef) {
  const int l2 = model.coefl2[coef];
  if (l2 < 0) return;
  const int p = model.coefvar[coef];
  const std::vector<int>& terms = model.l2map[coef];
  std::string body;
  // Each level-2 predictor with its centring, so that the rerun centres it as well.
  for (int w : terms) append(body, listname(kL2, w) + (w ? centring(kL2, w) : ""));
  if (!Level2TermTable[l2].fixed) append(body, "random");
  std::fprintf(fp, "%s\n", lowerline(K::level2, listname(kL1, p) + "=" + body).c_str());
  // An empty level-2 equation keeps the row/column equation of its intercept.
  if (terms.empty()) rowcolline(fp, p, 0);
  for (int w : terms) rowcolline(fp, p, w);
}

// The members of a compacted residual-file list, comma-separated.
std::string members(int lev, const std::vector<int>& list) {
  std::string out;
  for (int k : list) {
    if (k <= 0) continue;
    if (!out.empty()) out += ",";
    out += leftslot(lev, k);
  }
  return out;
}

// <key>Y/<lists> and <namekey><name> when a name is set, or <key>N.
void resline(FILE* fp, K key, K namekey, int on, const std::string& lists, const std::string& name) {
  if (!on) {
    veq::writekeyline(fp, kProg, key, "N");
    return;
  }
  veq::writekeyline(fp, kProg, key, "Y/" + lists);
  if (!name.empty()) veq::writekeyline(fp, kProg, namekey, name);
}

}  // namespace

void writecmdfile() {
  FILE* fp = veq::openoutput(kNewCmdName, "w+");
  veq::writecmdheader(fp, runfiles.datasource);
  if (options.nonlintype) {
    veq::writemacrolines(fp, kProg, options.stopval, options.stopmacro, options.macroit, options.numit,
                         options.continuepolicy);
    veq::writekeyline(fp, kProg, K::nonlin, options.nonlintype == 2 ? "POISSON" : "BERNOULLI");
  } else {
    veq::writelinearlines(fp, kProg, options.numit, options.stopval, options.continuepolicy);
  }
  std::fprintf(fp, "%s%s=", word(K::level1), leftslot(kL1, model.outcomevar).c_str());
  for (int p : model.coefvar) std::fprintf(fp, "%s%s+", leftslot(kL1, p).c_str(), centring(kL1, p).c_str());
  std::fputs("RANDOM\n", fp);
  for (size_t c = 0; c < model.coefvar.size(); ++c) coefficientlines(fp, c);
  if (!options.startvalsname.empty()) veq::writekeyline(fp, kProg, K::startvals, options.startvalsname);
  veq::writefixsigma2line(fp, kProg, options.fixsigma2);
  if (options.deviance != 0.0) veq::writedeviancelines(fp, kProg, options.deviance, options.df);
  veq::writekeyline(fp, kProg, K::fixtau, std::to_string(options.fixtaucode));
  veq::writekeyline(fp, kProg, K::fixdelta, std::to_string(options.fixdeltacode));
  veq::writekeyline(fp, kProg, K::fixomega, std::to_string(options.fixomegacode));
  if (options.diagtau) veq::writeynline(fp, kProg, K::diagonalizetau, true);
  if (options.diagomega) veq::writeynline(fp, kProg, K::diagonalizeomega, true);
  if (options.diagdelta) veq::writeynline(fp, kProg, K::diagonalizedelta, true);
  if (!contrasts.rows.empty()) {
    // Every hypothesis, also after one without rows, each with its own number.
    for (int h = 1; h <= kMaxHypotheses; ++h)
      for (size_t r = 0; r < contrasts.rows.size(); ++r) {
        if (contrasts.hyp[r] != h) continue;
        std::fprintf(fp, "%s%d:", word(K::mglhtest), h);
        const std::vector<double>& row = contrasts.rows[r];
        for (size_t j = 0; j < row.size(); ++j) std::fprintf(fp, "%s%.4lf", j ? "," : "", row[j]);
        std::fputs("\n", fp);
      }
  } else {
    std::fprintf(fp, "%s:n\n", word(K::mglhtest));
  }
  if (!mdm.deletenow) {
    std::string names;
    for (size_t k = 0; k < model.l1delete.size(); ++k) {
      if (model.l1delete[k] != 2) continue;
      if (!names.empty()) names += ",";
      names += leftslot(kL1, static_cast<int>(k + 1));
    }
    veq::writenamesline(fp, kProg, K::level1deletion, names);
  }
  if (options.debuglevel) veq::writekeyline(fp, kProg, K::debug, std::to_string(options.debuglevel));
  veq::writekeyline(fp, kProg, K::output, veq::outname);
  veq::writeynline(fp, kProg, K::fulloutput, options.fulloutput != 0);
  veq::writekeyline(fp, kProg, K::title, options.title);
  veq::writekeyline(fp, kProg, K::accel, std::to_string(options.accel));
  if (options.resfil1 || options.resfil2 || options.resrow || options.rescol)
    veq::writeresfiltypeline(fp, kProg, options.resfiltype);
  std::string l1lists;
  for (int l = 0; l < kLevels; ++l) l1lists += (l ? "/" : "") + members(l, reslists.resfil1[l]);
  resline(fp, K::resfil1, K::resfil1name, options.resfil1, l1lists, options.resfil1name);
  resline(fp, K::resfil2, K::resfil2name, options.resfil2, members(kL2, reslists.resfil2), options.resfil2name);
  resline(fp, K::resrow, K::resrowname, options.resrow, members(kRow, reslists.resrow), options.resrowname);
  resline(fp, K::rescol, K::rescolname, options.rescol, members(kCol, reslists.rescol), options.rescolname);
  veq::closeoutput(fp);
}

}  // namespace veqzuk
