#include "zuk3/cmdfile/writecmd.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdwrite.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

// The name as the LEVEL1:, weight, deletion, residual-file and FIRSTCLUSEFF: lines write it.
std::string leftslot(int lev, int k) { return veq::leftnamestr(mdm.names[lev][static_cast<size_t>(k)]); }

const char* mark(bool random) { return random ? "(RANDOM)" : "(FIXED)"; }
const char* centred(int lev, int k) { return sel.center[lev][static_cast<size_t>(k)] == 2 ? ",2" : ""; }

// Appends item to a model line, after a "+" when the line already holds a term.
void append(std::string& line, bool& hasterm, const std::string& item) {
  if (hasterm) line += "+";
  line += item;
  hasterm = true;
}

// The right-hand side of the CLUS: line of term f (a THETA, a row or a column predictor): its
// own fixed effect, its cluster predictors with their marks, its random cluster effect.
std::string clusterms(int f) {
  const TermRecord& t = FixedTermTable[f];
  std::string line;
  bool hasterm = false;
  if (t.nfactors > 0) append(line, hasterm, "ICPTCLUS");
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& z = FixedTermTable[i];
    if (z.rowbycol || z.nfactors != 3 || z.factorlevel[2] != kClus || z.factorvar[0] != t.factorvar[0] ||
        z.factorlevel[1] != t.factorlevel[1] || z.factorvar[1] != t.factorvar[1])
      continue;
    const bool random = z.rowlink >= 0 && RowTermTable[z.rowlink].notrandom == 0;
    const int v = z.factorvar[2];
    append(line, hasterm, listname(kClus, v) + mark(random) + centred(kClus, v));
  }
  if (t.cluslink >= 0 && ClusTermTable[t.cluslink].notrandom == 0) append(line, hasterm, "RANDOMD");
  return line;
}

// One CLUS: line of a coefficient.
struct ClusLine {
  std::string text;
  bool equation;  // the term has a cluster equation of its own (a ClusTermTable record)
};

// The ROWCOL: line of the coefficient of level-1 variable k and its CLUS: lines.
void coefficientlines(FILE* fp, int k) {
  std::string line = "ROWCOL:" + listname(kL1, k) + "=";
  std::vector<ClusLine> clus;
  const auto hasequation = [](int f) { return f >= 0 && FixedTermTable[f].cluslink >= 0; };
  bool hasterm = false;
  const int theta = thetarecord(k);
  // A coefficient without a THETA is written without one, so that its rerun has no fixed effect
  // the model did not have.
  if (theta >= 0) append(line, hasterm, "theta");
  bool randomb = false, randomc = false;
  for (int i = 0; i < kTermSlots && ColTermTable[i].inuse; ++i) {
    const TermRecord& c = ColTermTable[i];
    if (c.factorvar[0] != k || c.nfactors != 2) continue;
    if (c.factorlevel[1] == kCol && c.factorvar[1] == 0) {
      randomc = randomc || c.notrandom == 0;
      if (theta >= 0) clus.push_back({"CLUS:theta=" + clusterms(theta), hasequation(theta)});
      continue;
    }
    const int w = c.factorvar[1];
    append(line, hasterm, listname(kRow, w) + mark(c.notrandom == 0) + centred(kRow, w));
    clus.push_back({"CLUS:" + listname(kRow, w) + "=" + clusterms(c.owner), hasequation(c.owner)});
  }
  for (int i = 0; i < kTermSlots && RowTermTable[i].inuse; ++i) {
    const TermRecord& r = RowTermTable[i];
    if (r.factorvar[0] != k || r.nfactors != 2) continue;
    if (r.factorlevel[1] == kRow && r.factorvar[1] == 0) {
      randomb = randomb || r.notrandom == 0;
      continue;
    }
    if (r.factorlevel[1] != kCol || r.factorvar[1] == 0) continue;
    const int v = r.factorvar[1];
    append(line, hasterm, listname(kCol, v) + mark(r.notrandom == 0) + centred(kCol, v));
    clus.push_back({"CLUS:" + listname(kCol, v) + "=" + clusterms(r.owner), hasequation(r.owner)});
  }
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& p = FixedTermTable[i];
    if (!p.rowbycol || p.nfactors != 3 || p.factorvar[0] != k) continue;
    const std::string prod = listname(kRow, p.factorvar[1]) + "*" + listname(kCol, p.factorvar[2]);
    append(line, hasterm, prod);
    std::string c = "CLUS:" + prod + "=ICPTCLUS";
    for (int j = 0; j < kTermSlots && FixedTermTable[j].inuse; ++j) {
      const TermRecord& z = FixedTermTable[j];
      if (z.rowbycol && z.nfactors == 4 && z.factorvar[0] == k && z.factorvar[1] == p.factorvar[1] &&
          z.factorvar[2] == p.factorvar[2])
        c += "+" + listname(kClus, z.factorvar[3]);
    }
    if (p.cluslink >= 0 && ClusTermTable[p.cluslink].notrandom == 0) c += "+RANDOMD";
    clus.push_back({c, p.cluslink >= 0});
  }
  if (randomb) append(line, hasterm, "RANDOMB");
  if (randomc) append(line, hasterm, "RANDOMC");
  std::fprintf(fp, "%s\n", line.c_str());
  // A term without a cluster equation gets no CLUS: line: the reader would make its cluster
  // intercept a term of the model (and the fixed effect's degrees of freedom would change).
  // The reader takes the CLUS: lines in the order of the terms, so a term without an equation
  // that stands before one with an equation keeps its line, with the intercept alone.
  size_t last = 0;
  for (size_t i = 0; i < clus.size(); ++i)
    if (clus[i].equation) last = i + 1;
  for (size_t i = 0; i < last; ++i) std::fprintf(fp, "%s\n", clus[i].text.c_str());
}

// The selected names of a selection (entries above 0, in the order of the level's list).
std::string selectednames(int lev, const std::vector<int>& s) {
  std::string out;
  for (size_t k = 1; k < s.size(); ++k) {
    if (s[k] <= 0) continue;
    if (!out.empty()) out += ",";
    out += leftslot(lev, static_cast<int>(k));
  }
  return out;
}

void weightline(FILE* fp, const char* key, int lev, int var) {
  std::fprintf(fp, "%s%s\n", key, var ? leftslot(lev, var).c_str() : "NONE");
}

}  // namespace

void writecmdfile() {
  FILE* fp = veq::openoutput(kNewCmdName, "w+");
  veq::writecmdheader(fp, runfiles.datasource);
  if (flags.pqlflag) {
    veq::writemacrolines(fp, options.stopval, options.stopmacro, options.macroit, options.numit, options.iterpolicy);
    std::fprintf(fp, "NONLIN:%s\n",
                 options.nonlinkind == 2 ? "POISSON" : options.countvar ? "BINOMIAL" : "BERNOULLI");
  } else {
    veq::writelinearlines(fp, options.numit, options.stopval, options.iterpolicy);
  }
  const int n1 = counts.nvar[kL1];
  std::fprintf(fp, "LEVEL1:%s=", leftslot(kL1, options.outcomevar).c_str());
  for (int k = 0; k <= n1; ++k)
    if (sel.l1role[static_cast<size_t>(k)] == 1) std::fprintf(fp, "%s%s+", leftslot(kL1, k).c_str(), centred(kL1, k));
  std::fputs("RANDOM\n", fp);
  for (int k = 0; k <= n1; ++k)
    if (sel.l1role[static_cast<size_t>(k)] == 1) coefficientlines(fp, k);
  if (!options.startvalsname.empty()) std::fprintf(fp, "STARTVALS:%s\n", options.startvalsname.c_str());
  veq::writefixsigma2line(fp, options.fixsigma2);
  if (options.deviance != veq::missingval) veq::writedeviancelines(fp, options.deviance, options.df);
  std::fprintf(fp, "FIXTAU:%d\nFIXDELTA1:%d\nFIXDELTA2:%d\n", options.fixtaucode, options.fixdelta1code,
               options.fixdelta2code);
  if (options.diagonalizetau) std::fputs("DIAGONALIZETAU:Y\n", fp);
  if (options.diagonalizedelta1) std::fputs("DIAGONALIZEDELTA1:Y\n", fp);
  if (options.diagonalizedelta2) std::fputs("DIAGONALIZEDELTA2:Y\n", fp);
  if (!hypoth.rows.empty()) {
    for (int h = 1; h <= kMaxHypotheses && hypoth.count[h] > 0; ++h)
      for (size_t r = 0; r < hypoth.rows.size(); ++r)
        if (hypoth.hyp[r] == h) veq::writegammaline(fp, h, hypoth.rows[r]);
  } else {
    std::fputs("MGLHTEST:n\n", fp);
  }
  std::fprintf(fp, "DEFLECTION:%s\n", options.ZStructure == 2 ? "CUMULATIVE" : "INDEPENDENT");
  weightline(fp, "LEVEL1WEIGHT:", kL1, options.l1weightvar);
  weightline(fp, "ROWWEIGHT:", kRow, options.rowweightvar);
  weightline(fp, "CLUSTERWEIGHT:", kClus, options.clusweightvar);
  if (!mdm.deletenow) {
    std::vector<int> marked(sel.l1delete.size(), 0);
    for (size_t k = 1; k < marked.size(); ++k) marked[k] = sel.l1delete[k] == 2 ? 1 : 0;
    const std::string names = selectednames(kL1, marked);
    std::fprintf(fp, "LEVEL1DELETION:%s\n", names.empty() ? "NONE" : names.c_str());
  }
  if (options.debug) std::fprintf(fp, "DEBUG:%d\n", options.debug);
  std::fprintf(fp, "COMPUTECHISQUARES:%s\n", options.computechisquares ? "Y" : "N");
  std::fprintf(fp, "OUTPUT:%s\n", veq::outname.c_str());
  std::fprintf(fp, "FULLOUTPUT:%s\n", options.fulloutput ? "Y" : "N");
  std::fprintf(fp, "TITLE:%s\n", options.title.c_str());
  std::fprintf(fp, "ACCEL:%d\n", options.accel);
  const bool anyres = options.resfil1 || options.resrow || options.rescol || options.resclus;
  if (anyres) veq::writeresfiltypeline(fp, options.resfiltype);
  if (anyres && options.resfil1) {
    std::fputs("RESFIL1:Y", fp);
    for (int l = 0; l < kLevels; ++l) std::fprintf(fp, "/%s", selectednames(l, sel.resl1[l]).c_str());
    std::fputs("\n", fp);
    if (!options.resfil1name.empty()) std::fprintf(fp, "RESFIL1NAME:%s\n", options.resfil1name.c_str());
  } else {
    std::fputs("RESFIL1:N\n", fp);
  }
  const struct {
    const char* key;
    int lev;
    int on;
    const std::string& name;
  } files[] = {{"RESROW", kRow, options.resrow, options.resrowname},
               {"RESCOL", kCol, options.rescol, options.rescolname},
               {"RESCLUS", kClus, options.resclus, options.resclusname}};
  for (const auto& f : files) {
    if (!f.on) {
      std::fprintf(fp, "%s:N\n", f.key);
      continue;
    }
    std::fprintf(fp, "%s:Y/%s\n", f.key, selectednames(f.lev, sel.resown[f.lev]).c_str());
    if (!f.name.empty()) std::fprintf(fp, "%sNAME:%s\n", f.key, f.name.c_str());
  }
  if (options.firstcluseff) {
    std::string names;
    for (int v : sel.firstcluseff) {
      if (v < 0) continue;
      if (!names.empty()) names += ",";
      names += leftslot(kRow, v);
    }
    std::fprintf(fp, "FIRSTCLUSEFF:%s", names.c_str());
  }
  veq::closeoutput(fp);
}

}  // namespace zuk3
