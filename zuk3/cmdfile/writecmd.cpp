#include "zuk3/cmdfile/writecmd.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdwrite.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

using K = veq::CmdKey;
constexpr veq::ProgramId kProg = veq::ProgramId::zuk3;

const char* word(K key) { return veq::cmdword(kProg, key); }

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
  std::string line = word(K::rowcol) + listname(kL1, k) + "=";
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
      if (theta >= 0) clus.push_back({word(K::clus) + std::string("theta=") + clusterms(theta), hasequation(theta)});
      continue;
    }
    const int w = c.factorvar[1];
    append(line, hasterm, listname(kRow, w) + mark(c.notrandom == 0) + centred(kRow, w));
    clus.push_back({word(K::clus) + listname(kRow, w) + "=" + clusterms(c.owner), hasequation(c.owner)});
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
    clus.push_back({word(K::clus) + listname(kCol, v) + "=" + clusterms(r.owner), hasequation(r.owner)});
  }
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& p = FixedTermTable[i];
    if (!p.rowbycol || p.nfactors != 3 || p.factorvar[0] != k) continue;
    const std::string prod = listname(kRow, p.factorvar[1]) + "*" + listname(kCol, p.factorvar[2]);
    append(line, hasterm, prod);
    std::string c = word(K::clus) + prod + "=ICPTCLUS";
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

void weightline(FILE* fp, K key, int lev, int var) {
  veq::writekeyline(fp, kProg, key, var ? leftslot(lev, var) : "NONE");
}

}  // namespace

void writecmdfile() {
  FILE* fp = veq::openoutput(kNewCmdName, "w+");
  veq::writecmdheader(fp, runfiles.datasource);
  if (flags.pqlflag) {
    veq::writemacrolines(fp, kProg, options.stopval, options.stopmacro, options.macroit, options.numit,
                         options.iterpolicy);
    veq::writekeyline(fp, kProg, K::nonlin,
                      options.nonlinkind == 2 ? "POISSON" : options.countvar ? "BINOMIAL" : "BERNOULLI");
  } else {
    veq::writelinearlines(fp, kProg, options.numit, options.stopval, options.iterpolicy);
  }
  const int n1 = counts.nvar[kL1];
  std::fprintf(fp, "%s%s=", word(K::level1), leftslot(kL1, options.outcomevar).c_str());
  for (int k = 0; k <= n1; ++k)
    if (sel.l1role[static_cast<size_t>(k)] == 1) std::fprintf(fp, "%s%s+", leftslot(kL1, k).c_str(), centred(kL1, k));
  std::fputs("RANDOM\n", fp);
  for (int k = 0; k <= n1; ++k)
    if (sel.l1role[static_cast<size_t>(k)] == 1) coefficientlines(fp, k);
  if (!options.startvalsname.empty()) veq::writekeyline(fp, kProg, K::startvals, options.startvalsname);
  veq::writefixsigma2line(fp, kProg, options.fixsigma2);
  if (options.deviance != veq::missingval) veq::writedeviancelines(fp, kProg, options.deviance, options.df);
  veq::writekeyline(fp, kProg, K::fixtau, std::to_string(options.fixtaucode));
  veq::writekeyline(fp, kProg, K::fixdelta1, std::to_string(options.fixdelta1code));
  veq::writekeyline(fp, kProg, K::fixdelta2, std::to_string(options.fixdelta2code));
  if (options.diagonalizetau) veq::writeynline(fp, kProg, K::diagonalizetau, true);
  if (options.diagonalizedelta1) veq::writeynline(fp, kProg, K::diagonalizedelta1, true);
  if (options.diagonalizedelta2) veq::writeynline(fp, kProg, K::diagonalizedelta2, true);
  if (!hypoth.rows.empty()) {
    for (int h = 1; h <= kMaxHypotheses && hypoth.count[h] > 0; ++h)
      for (size_t r = 0; r < hypoth.rows.size(); ++r)
        if (hypoth.hyp[r] == h) veq::writegammaline(fp, kProg, h, hypoth.rows[r]);
  } else {
    std::fprintf(fp, "%s:n\n", word(K::mglhtest));
  }
  veq::writekeyline(fp, kProg, K::deflection, options.ZStructure == 2 ? "CUMULATIVE" : "INDEPENDENT");
  weightline(fp, K::level1weight, kL1, options.l1weightvar);
  weightline(fp, K::rowweight, kRow, options.rowweightvar);
  weightline(fp, K::clusterweight, kClus, options.clusweightvar);
  if (!mdm.deletenow) {
    std::vector<int> marked(sel.l1delete.size(), 0);
    for (size_t k = 1; k < marked.size(); ++k) marked[k] = sel.l1delete[k] == 2 ? 1 : 0;
    veq::writenamesline(fp, kProg, K::level1deletion, selectednames(kL1, marked));
  }
  if (options.debug) veq::writekeyline(fp, kProg, K::debug, std::to_string(options.debug));
  veq::writeynline(fp, kProg, K::computechisquares, options.computechisquares != 0);
  veq::writekeyline(fp, kProg, K::output, veq::outname);
  veq::writeynline(fp, kProg, K::fulloutput, options.fulloutput != 0);
  veq::writekeyline(fp, kProg, K::title, options.title);
  veq::writekeyline(fp, kProg, K::accel, std::to_string(options.accel));
  const bool anyres = options.resfil1 || options.resrow || options.rescol || options.resclus;
  if (anyres) veq::writeresfiltypeline(fp, kProg, options.resfiltype);
  std::vector<std::string> l1lists;
  for (int l = 0; l < kLevels; ++l) l1lists.push_back(selectednames(l, sel.resl1[l]));
  veq::writeresfillines(fp, kProg, 1, anyres && options.resfil1, l1lists, options.resfil1name);
  const struct {
    K key;
    K namekey;
    int lev;
    int on;
    const std::string& name;
  } files[] = {{K::resrow, K::resrowname, kRow, options.resrow, options.resrowname},
               {K::rescol, K::rescolname, kCol, options.rescol, options.rescolname},
               {K::resclus, K::resclusname, kClus, options.resclus, options.resclusname}};
  for (const auto& f : files) {
    if (!f.on) {
      veq::writekeyline(fp, kProg, f.key, "N");
      continue;
    }
    veq::writekeyline(fp, kProg, f.key, "Y/" + selectednames(f.lev, sel.resown[f.lev]));
    if (!f.name.empty()) veq::writekeyline(fp, kProg, f.namekey, f.name);
  }
  if (options.firstcluseff) {
    std::string names;
    for (int v : sel.firstcluseff) {
      if (v < 0) continue;
      if (!names.empty()) names += ",";
      names += leftslot(kRow, v);
    }
    // The last line of the file, without a line end: the reader takes it as it stands.
    std::fprintf(fp, "%s%s", word(K::firstcluseff), names.c_str());
  }
  veq::closeoutput(fp);
}

}  // namespace zuk3
