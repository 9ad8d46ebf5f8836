/*
 * Writes the run's present settings and model back out as a keyword command file. writecmdfile
 * emits the lines in a fixed sequence: iteration settings, the model equations of each set, then
 * weights, residual files, hypotheses and the remaining options. It changes none of the shared run
 * state it reads, so the derived lists and contrast rows must be filled before the call. The
 * helpers turn packed index rows into names, and the equation helpers depend on running
 * coefficient numbers that follow the order in which the lines are written.
 */
#include "veq3/cmdfile/writecmd.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/cmdfile/cmdwrite.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/report/strfmt.h"
#include "common/run/runinit.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"

namespace veq3 {

namespace {

using veq::CmdKey;
constexpr veq::ProgramId kProgram = veq::ProgramId::veq3;

const char* word(CmdKey key) { return veq::cmdword(kProgram, key); }

// The three name functions are plain functions of an index, one per level, so that namelist and
// writelevelterms can take them as pointers.
std::string name1(int v) { return veq::leftnamestr(mdm.names[0][static_cast<size_t>(v)]); }
std::string name2(int v) { return veq::leftnamestr(mdm.names[1][static_cast<size_t>(v)]); }
std::string name3(int v) { return veq::leftnamestr(mdm.names[2][static_cast<size_t>(v)]); }

// Index rows are packed from the front: the first kUnused ends the row, and a completely filled
// row has no end mark, so width must stop the scan.
int rowlength(const int* row, int width) {
  int n = 0;
  while (n < width && row[n] != kUnused) ++n;
  return n;
}

std::string centre(int code) { return code == 1 ? ",1" : code == 2 ? ",2" : ""; }

// Names of a packed list of one level, separated by commas.
std::string namelist(const std::vector<int>& list, std::string (*name)(int)) { return veq::joinnames(list, name); }

// One CONTAU line per group: the leader, then its members, over the tau's own dimension.
void writecontau(FILE* fp, CmdKey keyword, const std::vector<int>& c) {
  const char* key = word(keyword);
  for (size_t e = 0; e < c.size(); ++e) {
    // A leader holds its own one-based number and a member holds the negative of its leader's.
    // With c = {1, -1, 3, -1} the lines carry "1,2,4" and "3".
    if (c[e] != static_cast<int>(e) + 1) continue;
    std::fprintf(fp, "%s%d", key, c[e]);
    for (size_t k = e + 1; k < c.size(); ++k)
      if (c[k] == -c[e]) std::fprintf(fp, ",%d", static_cast<int>(k) + 1);
    std::fputc('\n', fp);
  }
}

void writeesttau(FILE* fp, CmdKey key, const std::vector<double>& t, int m) {
  // The matrix is stored full, m by m; when fewer values are held, the whole line is left out
  // rather than reading past the end.
  if (static_cast<size_t>(m) * m > t.size()) return;
  std::fputs(word(key), fp);
  bool firstone = true;
  // Only the lower triangle with the diagonal is written, row by row. For m = 2 the values come
  // from t[0], t[2] and t[3], and a missing t[2] gives a line such as "0.500000,E,0.300000".
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      const double v = t[static_cast<size_t>(i) * m + j];
      if (!firstone) std::fputc(',', fp);
      firstone = false;
      if (veq::ismissing(v))
        std::fputs("E", fp);
      else
        std::fprintf(fp, "%lf", v);
    }
  std::fputc('\n', fp);
}

// What follows "=" on a LEVEL2: or LEVEL3: line: the n predictors of row, each as term gives it
// (name and centring), "+RANDOM" for a random coefficient, then "/" and the candidates.
void writelevelterms(FILE* fp, const int* row, int n, const std::function<std::string(int)>& term, bool random,
                     const int* cand, std::string (*name)(int)) {
  for (int t = 0; t < n; ++t) std::fprintf(fp, "%s%s", t ? "+" : "", term(row[t]).c_str());
  // The plus sign is needed only after a predictor; a random coefficient with no predictors gives
  // just "RANDOM".
  if (random) std::fputs(n ? "+RANDOM" : "RANDOM", fp);
  // The slash is written even when no candidates follow.
  std::fputc('/', fp);
  for (int k = 0; k < kMaxCandidates && cand[k] != kUnused; ++k) std::fprintf(fp, "%s%s", k ? "," : "", name(cand[k]).c_str());
  std::fputc('\n', fp);
}

}  // namespace

// Level-3 rows are indexed by a number that runs over all level-2 coefficients of the set, in the
// order of the level-1 terms. If the first two level-1 terms have 2 and 3 level-2 predictors, the
// rows for coef 2 begin at d = 5. coef counts selected terms; it is not a variable number.
void writelevel3lines(FILE* fp, int set, int coef) {
  // Running number of the set's level-2 coefficients before this one.
  int d = 0;
  for (int c = 0; c < coef; ++c) d += rowlength(&model.pred2(set, c, 0), model.W2);
  const int* r2 = &model.pred2(set, coef, 0);
  const int n2 = rowlength(r2, model.W2);
  for (int t = 0; t < n2; ++t, ++d) {
    std::fprintf(fp, "%s%s=", word(CmdKey::level3), name2(r2[t]).c_str());
    const int* r3 = &model.pred3(set, d, 0);
    // At this level only centring code 2 gets a suffix, so centre() is not used here. A zero in
    // fixed2 marks the coefficient as random.
    writelevelterms(
        fp, r3, rowlength(r3, model.W3),
        [](int v) { return name3(v) + (model.l3cent[static_cast<size_t>(v)] == 2 ? ",2" : ""); },
        model.fixed2(set, d) == 0, &model.cand3(set, d, 0), name3);
  }
}

void writecmdfile(const std::string& name) {
  FILE* fp = veq::openoutput(name, "w+");
  const RunSettings& s = settings;
  veq::writecmdheader(fp, runfiles.datasource);
  if (runflags.pqlrun || runflags.catrun) {
    veq::writemacrolines(fp, kProgram, s.stopmicro, s.stopmacro, s.macroit, s.numit, s.itpolicy);
    std::fputs(word(CmdKey::nonlin), fp);
    if (s.nltype == 1) {
      // For type 1 the count variable decides the keyword, while for type 2 it is only an optional
      // addition.
      if (s.hascountvar)
        std::fprintf(fp, "BINOMIAL,%s", name1(s.countvar).c_str());
      else
        std::fputs("BERNOULLI", fp);
    } else if (s.nltype == 2) {
      std::fputs("POISSON", fp);
      if (s.hascountvar) std::fprintf(fp, ",%s", name1(s.countvar).c_str());
    } else if (s.nltype == 3) {
      std::fprintf(fp, "%s,%d", s.ordinal ? "ORDINAL" : "MULTINOMIAL", s.ncat);
    }
    std::fputc('\n', fp);
    if (s.nltype == 1 && !s.hascountvar)
      std::fprintf(fp, "%s%s,%d\n", word(CmdKey::laplace), s.uselaplace ? "y" : "n", s.laplaceit);
    if (s.agqpoints != 0)
      veq::writekeyline(fp, veq::cmdkeyline(veq::cmdentry(kProgram, CmdKey::agq), "", veq::CmdCase::lower).c_str(),
                        veq::strfmt("y,%d,%d", s.agqit, s.agqpoints));
    if (s.taylor != 0) veq::writekeyline(fp, kProgram, CmdKey::taylor, std::to_string(s.taylor));
  } else {
    veq::writelinearlines(fp, kProgram, s.numit, s.stopmicro, s.itpolicy);
  }
  // The plausible-value pass's file names the outcome of that pass; otherwise the outcome the
  // driver saved before the first pass.
  const std::string outcome = (name == veq::pvcmdname || savedoutcome.empty()) ? name1(model.outcome) : savedoutcome;
  // Each set repeats the same outcome name, so the sets are told apart in the file only by their
  // order.
  for (int set = 0; set < model.nsets; ++set) {
    std::fprintf(fp, "%s%s=", word(CmdKey::level1), outcome.c_str());
    for (int v = 0; v < model.P; ++v)
      if (model.sel(set, v) == 1) std::fprintf(fp, "%s%s+", name1(v).c_str(), centre(model.l1cent[static_cast<size_t>(v)]).c_str());
    std::fputs("RANDOM\n", fp);
    // c advances only for selected variables, because pred2, fixed1 and cand2 are indexed by
    // position among them. With variables 0, 3 and 5 selected, c takes 0, 1 and 2.
    int c = 0;
    for (int v = 0; v < model.P; ++v) {
      if (model.sel(set, v) != 1) continue;
      std::fprintf(fp, "%s%s=", word(CmdKey::level2), name1(v).c_str());
      const int* r2 = &model.pred2(set, c, 0);
      writelevelterms(
          fp, r2, rowlength(r2, model.W2),
          [](int v) { return name2(v) + centre(model.l2cent[static_cast<size_t>(v)]); },
          model.fixed1(set, c) == 0, &model.cand2(set, c, 0), name2);
      writelevel3lines(fp, set, c);
      ++c;
    }
  }
  // Index 0 means that no variable was chosen, here and in the three lines that follow.
  veq::writekeyline(fp, kProgram, CmdKey::level1weight, s.l1weight ? name1(s.l1weight) : "NONE");
  veq::writekeyline(fp, kProgram, CmdKey::level2weight, s.l2weight ? name2(s.l2weight) : "NONE");
  veq::writekeyline(fp, kProgram, CmdKey::level3weight, s.l3weight ? name3(s.l3weight) : "NONE");
  veq::writekeyline(fp, kProgram, CmdKey::varianceknown, s.precvar ? name1(s.precvar) : "NONE");
  if (!(mdm.deletenow && !s.plausvals)) {
    std::string list;
    // Variables count from 1 but l1delete from 0, hence the shift; the second condition stops at
    // the end of a shorter array.
    for (int v = 1; v <= counts.n1 && static_cast<size_t>(v - 1) < model.l1delete.size(); ++v)
      if (model.l1delete[static_cast<size_t>(v) - 1] >= 2) list += (list.empty() ? "" : ",") + name1(v);
    veq::writenamesline(fp, kProgram, CmdKey::level1deletion, list);
  }
  if (s.resfil1 || s.resfil2 || s.resfil3) veq::writeresfiltypeline(fp, kProgram, s.resfiltype);
  veq::writeresfillines(fp, kProgram, 1, s.resfil1,
                        {namelist(derived.res1l1, name1), namelist(derived.res1l2, name2), namelist(derived.res1l3, name3)},
                        s.resfil1name);
  veq::writeresfillines(fp, kProgram, 2, s.resfil2, {namelist(derived.res2l2, name2), namelist(derived.res2l3, name3)},
                        s.resfil2name);
  veq::writeresfillines(fp, kProgram, 3, s.resfil3, {namelist(derived.res3l3, name3)}, s.resfil3name);
  // Hypotheses: the rows as specified (one value per gamma of the model before constraints),
  // every hypothesis that has rows, also after a gap in the numbers.
  const int G = derived.ngammaspec;
  const std::vector<double>& rows = derived.contrastspec;
  // r runs on across hypotheses while i restarts. With G = 4 and hyprows {2, 0, 1}, rows 0 and 1
  // go to hypothesis 1, and row 2 (values 8 to 11) to hypothesis 3.
  for (int k = 0, r = 0; k < kMaxHypotheses; ++k)
    for (int i = 0; i < s.hyprows[k]; ++i, ++r) {
      // The break leaves only the inner loop, but r stays put, so the test fails again for later
      // hypotheses and no further rows are written.
      if (static_cast<size_t>(r + 1) * G > rows.size()) break;
      veq::writegammaline(fp, kProgram, k + 1, std::span(rows).subspan(static_cast<size_t>(r) * G, static_cast<size_t>(G)));
    }
  if (s.plausvals) veq::writekeyline(fp, kProgram, CmdKey::plausvals, namelist(s.pvvars, name1));
  if (seen.seencontau2) writecontau(fp, CmdKey::contau2, s.contaupi);
  if (seen.seencontau3) writecontau(fp, CmdKey::contau3, s.contaubeta);
  if (seen.seenesttau2) writeesttau(fp, CmdKey::esttau2, s.esttaupi, s.ntaupi);
  if (seen.seenesttau3) writeesttau(fp, CmdKey::esttau3, s.esttaubeta, s.ntaubeta);
  veq::writekeyline(fp, kProgram, CmdKey::fishertype, std::to_string(s.fishertype));
  if (s.printvcv != 0) veq::writekeyline(fp, kProgram, CmdKey::printvarcov, s.printvcv == 1 ? "Y" : "A");
  veq::writekeyline(fp, kProgram, CmdKey::hypoth, "n");
  veq::writefixsigma2line(fp, kProgram, s.fixsigma2);
  // A missing deviance also keeps devdf out of the file.
  if (s.deviance != veq::missingval) veq::writedeviancelines(fp, kProgram, s.deviance, s.devdf);
  veq::writekeyline(fp, kProgram, CmdKey::fixtau2, std::to_string(s.fixtau2));
  veq::writekeyline(fp, kProgram, CmdKey::fixtau3, std::to_string(s.fixtau3));
  if (s.diagtaupi) veq::writeynline(fp, kProgram, CmdKey::diagonalizetaupi, true);
  if (s.diagtaubeta) veq::writeynline(fp, kProgram, CmdKey::diagonalizetaubeta, true);
  if (s.debug != 0) veq::writekeyline(fp, kProgram, CmdKey::debug, std::to_string(s.debug));
  // A code list shorter than G counts as no constraints, since taking the first G entries of it
  // would run past its end.
  const bool noconstraints = derived.ndropped == 0 || s.constraintcodes.size() < static_cast<size_t>(G);
  veq::writeconstrainline(fp, kProgram, noconstraints,
                          std::span(s.constraintcodes).first(noconstraints ? 0 : static_cast<size_t>(G)));
  if (seen.seengraph) veq::writekeyline(fp, kProgram, CmdKey::graphgammas, s.graphname);
  veq::writekeyline(fp, kProgram, CmdKey::output, s.outname);
  veq::writeynline(fp, kProgram, CmdKey::fulloutput, s.fulloutput);
  veq::writekeyline(fp, kProgram, CmdKey::title, s.title);
  veq::writekeyline(fp, kProgram, CmdKey::accel, std::to_string(s.accel));
  veq::writelvrline(fp, kProgram, CmdKey::lvrbeta, s.lvr, s.lvrroles);
  if (!s.startvalsname.empty()) veq::writekeyline(fp, kProgram, CmdKey::startvals, s.startvalsname);
  // Settings a plausible-value pass must see again when they differ from the reader's defaults.
  if (s.hetit != 0) veq::writekeyline(fp, kProgram, CmdKey::hetit, std::to_string(s.hetit));
  if (s.popavit != 0) veq::writekeyline(fp, kProgram, CmdKey::popavit, std::to_string(s.popavit));
  // The default here is 2, so a value of 0 is written out, unlike in the two lines before.
  if (s.agqderivlevel != 2) veq::writekeyline(fp, kProgram, CmdKey::agqderivlevel, std::to_string(s.agqderivlevel));
  veq::closeoutput(fp);
}

}  // namespace veq3
