#include "veq3/cmdfile/writecmd.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/run/runinit.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"

namespace veq3 {

namespace {

std::string name1(int v) { return veq::leftnamestr(mdm.names[0][static_cast<size_t>(v)]); }
std::string name2(int v) { return veq::leftnamestr(mdm.names[1][static_cast<size_t>(v)]); }
std::string name3(int v) { return veq::leftnamestr(mdm.names[2][static_cast<size_t>(v)]); }

int rowlength(const int* row, int width) {
  int n = 0;
  while (n < width && row[n] != kUnused) ++n;
  return n;
}

const char* policy(int itpolicy) { return itpolicy == 0 ? ",N" : itpolicy == 1 ? ",Y" : ""; }

std::string centre(int code) { return code == 1 ? ",1" : code == 2 ? ",2" : ""; }

// Names of a packed list of one level, separated by commas.
std::string namelist(const std::vector<int>& list, std::string (*name)(int)) {
  std::string s;
  for (size_t i = 0; i < list.size(); ++i) s += (i ? "," : "") + name(list[i]);
  return s;
}

// One CONTAU line per group: the leader, then its members, over the tau's own dimension.
void writecontau(FILE* fp, const char* key, const std::vector<int>& c) {
  for (size_t e = 0; e < c.size(); ++e) {
    if (c[e] != static_cast<int>(e) + 1) continue;
    std::fprintf(fp, "%s%d", key, c[e]);
    for (size_t k = e + 1; k < c.size(); ++k)
      if (c[k] == -c[e]) std::fprintf(fp, ",%d", static_cast<int>(k) + 1);
    std::fputc('\n', fp);
  }
}

void writeesttau(FILE* fp, const char* key, const std::vector<double>& t, int m) {
  if (static_cast<size_t>(m) * m > t.size()) return;
  std::fputs(key, fp);
  bool firstone = true;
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

}  // namespace

void writelevel3lines(FILE* fp, int set, int coef) {
  // Running number of the set's level-2 coefficients before this one.
  int d = 0;
  for (int c = 0; c < coef; ++c) d += rowlength(&model.pred2(set, c, 0), model.W2);
  const int* r2 = &model.pred2(set, coef, 0);
  const int n2 = rowlength(r2, model.W2);
  for (int t = 0; t < n2; ++t, ++d) {
    std::fprintf(fp, "LEVEL3:%s=", name2(r2[t]).c_str());
    const int* r3 = &model.pred3(set, d, 0);
    const int n3 = rowlength(r3, model.W3);
    for (int g = 0; g < n3; ++g)
      std::fprintf(fp, "%s%s%s", g ? "+" : "", name3(r3[g]).c_str(), model.l3cent[static_cast<size_t>(r3[g])] == 2 ? ",2" : "");
    if (model.fixed2(set, d) == 0) std::fputs(n3 ? "+RANDOM" : "RANDOM", fp);
    std::fputc('/', fp);
    for (int k = 0; k < kMaxCandidates && model.cand3(set, d, k) != kUnused; ++k)
      std::fprintf(fp, "%s%s", k ? "," : "", name3(model.cand3(set, d, k)).c_str());
    std::fputc('\n', fp);
  }
}

void writecmdfile(const std::string& name) {
  FILE* fp = veq::openoutput(name, "w+");
  const RunSettings& s = settings;
  std::fprintf(fp, "#This command file was run with %s\n", runfiles.datasource.c_str());
  if (runflags.pqlrun || runflags.catrun) {
    std::fprintf(fp, "STOPMICRO:%.10lf\n", s.stopmicro);
    std::fprintf(fp, "STOPMACRO:%.10lf\n", s.stopmacro);
    std::fprintf(fp, "MACROIT:%d%s\n", s.macroit, policy(s.itpolicy));
    std::fprintf(fp, "MICROIT:%d\n", s.numit);
    std::fputs("NONLIN:", fp);
    if (s.nltype == 1) {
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
    if (s.nltype == 1 && !s.hascountvar) std::fprintf(fp, "LAPLACE:%s,%d\n", s.uselaplace ? "y" : "n", s.laplaceit);
    if (s.agqpoints != 0) std::fprintf(fp, "agq:y,%d,%d\n", s.agqit, s.agqpoints);
    if (s.taylor != 0) std::fprintf(fp, "TAYLOR:%d\n", s.taylor);
  } else {
    std::fprintf(fp, "NUMIT:%d%s\n", s.numit, policy(s.itpolicy));
    std::fprintf(fp, "STOPVAL:%.10lf\n", s.stopmicro);
    std::fputs("NONLIN:n\n", fp);
  }
  // The plausible-value pass's file names the outcome of that pass; otherwise the outcome the
  // driver saved before the first pass.
  const std::string outcome = (name == veq::pvcmdname || savedoutcome.empty()) ? name1(model.outcome) : savedoutcome;
  for (int set = 0; set < model.nsets; ++set) {
    std::fprintf(fp, "LEVEL1:%s=", outcome.c_str());
    for (int v = 0; v < model.P; ++v)
      if (model.sel(set, v) == 1) std::fprintf(fp, "%s%s+", name1(v).c_str(), centre(model.l1cent[static_cast<size_t>(v)]).c_str());
    std::fputs("RANDOM\n", fp);
    int c = 0;
    for (int v = 0; v < model.P; ++v) {
      if (model.sel(set, v) != 1) continue;
      std::fprintf(fp, "LEVEL2:%s=", name1(v).c_str());
      const int* r2 = &model.pred2(set, c, 0);
      const int n2 = rowlength(r2, model.W2);
      for (int t = 0; t < n2; ++t)
        std::fprintf(fp, "%s%s%s", t ? "+" : "", name2(r2[t]).c_str(), centre(model.l2cent[static_cast<size_t>(r2[t])]).c_str());
      if (model.fixed1(set, c) == 0) std::fputs(n2 ? "+RANDOM" : "RANDOM", fp);
      std::fputc('/', fp);
      for (int k = 0; k < kMaxCandidates && model.cand2(set, c, k) != kUnused; ++k)
        std::fprintf(fp, "%s%s", k ? "," : "", name2(model.cand2(set, c, k)).c_str());
      std::fputc('\n', fp);
      writelevel3lines(fp, set, c);
      ++c;
    }
  }
  std::fprintf(fp, "LEVEL1WEIGHT:%s\n", s.l1weight ? name1(s.l1weight).c_str() : "NONE");
  std::fprintf(fp, "LEVEL2WEIGHT:%s\n", s.l2weight ? name2(s.l2weight).c_str() : "NONE");
  std::fprintf(fp, "LEVEL3WEIGHT:%s\n", s.l3weight ? name3(s.l3weight).c_str() : "NONE");
  std::fprintf(fp, "VARIANCEKNOWN:%s\n", s.precvar ? name1(s.precvar).c_str() : "NONE");
  if (!(mdm.deletenow && !s.plausvals)) {
    std::string list;
    for (int v = 1; v <= counts.n1 && static_cast<size_t>(v - 1) < model.l1delete.size(); ++v)
      if (model.l1delete[static_cast<size_t>(v) - 1] >= 2) list += (list.empty() ? "" : ",") + name1(v);
    std::fprintf(fp, "LEVEL1DELETION:%s\n", list.empty() ? "NONE" : list.c_str());
  }
  if (s.resfil1 || s.resfil2 || s.resfil3) {
    switch (s.resfiltype) {
      case 2: std::fputs("RESFILTYPE:FREEFORMAT\n", fp); break;
      case 3: std::fputs("RESFILTYPE:SYSTAT\n", fp); break;
      case 5: std::fputs("RESFILTYPE:SAS\n", fp); break;
      case 6: std::fputs("RESFILTYPE:SPSS\n", fp); break;
      case 8: std::fputs("RESFILTYPE:STATA\n", fp); break;
      default: break;
    }
  }
  if (s.resfil1) {
    std::fprintf(fp, "RESFIL1:Y/%s/%s/%s\n", namelist(derived.res1l1, name1).c_str(),
                 namelist(derived.res1l2, name2).c_str(), namelist(derived.res1l3, name3).c_str());
    if (!s.resfil1name.empty()) std::fprintf(fp, "RESFIL1NAME:%s\n", s.resfil1name.c_str());
  } else {
    std::fputs("RESFIL1:N\n", fp);
  }
  if (s.resfil2) {
    std::fprintf(fp, "RESFIL2:Y/%s/%s\n", namelist(derived.res2l2, name2).c_str(), namelist(derived.res2l3, name3).c_str());
    if (!s.resfil2name.empty()) std::fprintf(fp, "RESFIL2NAME:%s\n", s.resfil2name.c_str());
  } else {
    std::fputs("RESFIL2:N\n", fp);
  }
  if (s.resfil3) {
    std::fprintf(fp, "RESFIL3:Y/%s\n", namelist(derived.res3l3, name3).c_str());
    if (!s.resfil3name.empty()) std::fprintf(fp, "RESFIL3NAME:%s\n", s.resfil3name.c_str());
  } else {
    std::fputs("RESFIL3:N\n", fp);
  }
  // Hypotheses: the rows as specified (one value per gamma of the model before constraints),
  // every hypothesis that has rows, also after a gap in the numbers.
  const int G = derived.ngammaspec;
  const std::vector<double>& rows = derived.contrastspec;
  for (int k = 0, r = 0; k < kMaxHypotheses; ++k)
    for (int i = 0; i < s.hyprows[k]; ++i, ++r) {
      if (static_cast<size_t>(r + 1) * G > rows.size()) break;
      std::fprintf(fp, "GAMMA%d:", k + 1);
      for (int j = 0; j < G; ++j) std::fprintf(fp, "%s%.4f", j ? "," : "", rows[static_cast<size_t>(r) * G + j]);
      std::fputc('\n', fp);
    }
  if (s.plausvals) std::fprintf(fp, "PLAUSVALS:%s\n", namelist(s.pvvars, name1).c_str());
  if (seen.seencontau2) writecontau(fp, "CONTAU2:", s.contaupi);
  if (seen.seencontau3) writecontau(fp, "CONTAU3:", s.contaubeta);
  if (seen.seenesttau2) writeesttau(fp, "ESTTAU2:", s.esttaupi, s.ntaupi);
  if (seen.seenesttau3) writeesttau(fp, "ESTTAU3:", s.esttaubeta, s.ntaubeta);
  std::fprintf(fp, "FISHERTYPE:%d\n", s.fishertype);
  if (s.printvcv != 0) std::fprintf(fp, "PRINTVARIANCE-COVARIANCE:%s\n", s.printvcv == 1 ? "Y" : "A");
  std::fputs("HYPOTH:n\n", fp);
  if (s.fixsigma2 != 0.0) std::fprintf(fp, "FIXSIGMA2:%lf\n", s.fixsigma2);
  if (s.deviance != veq::missingval) {
    std::fprintf(fp, "DEVIANCE:%lf\n", s.deviance);
    std::fprintf(fp, "DF:%d\n", s.devdf);
  }
  std::fprintf(fp, "FIXTAU2:%d\n", s.fixtau2);
  std::fprintf(fp, "FIXTAU3:%d\n", s.fixtau3);
  if (s.diagtaupi) std::fputs("DIAGONALIZETAUPI:Y\n", fp);
  if (s.diagtaubeta) std::fputs("DIAGONALIZETAUBETA:Y\n", fp);
  if (s.debug != 0) std::fprintf(fp, "DEBUG:%d\n", s.debug);
  std::fputs("CONSTRAIN:", fp);
  if (derived.ndropped == 0 || s.constraintcodes.size() < static_cast<size_t>(G)) {
    std::fputs("N", fp);
  } else {
    for (int j = 0; j < G; ++j) std::fprintf(fp, "%s%d", j ? "," : "", std::abs(s.constraintcodes[static_cast<size_t>(j)]));
  }
  std::fputc('\n', fp);
  if (seen.seengraph) std::fprintf(fp, "GRAPHGAMMAS:%s\n", s.graphname.c_str());
  std::fprintf(fp, "OUTPUT:%s\n", s.outname.c_str());
  std::fprintf(fp, "FULLOUTPUT:%s\n", s.fulloutput ? "Y" : "N");
  std::fprintf(fp, "TITLE:%s\n", s.title.c_str());
  std::fprintf(fp, "ACCEL:%d\n", s.accel);
  std::fputs("LVR-BETA:", fp);
  if (s.lvr) {
    for (size_t i = 0; i < s.lvrroles.size(); ++i)
      std::fprintf(fp, "%s%s", i ? "," : "", s.lvrroles[i] == 1 ? "O" : s.lvrroles[i] == 2 ? "P" : "I");
  } else {
    std::fputs("N", fp);
  }
  std::fputc('\n', fp);
  if (!s.startvalsname.empty()) std::fprintf(fp, "STARTVALS:%s\n", s.startvalsname.c_str());
  // Settings a plausible-value pass must see again when they differ from the reader's defaults.
  if (s.hetit != 0) std::fprintf(fp, "HETIT:%d\n", s.hetit);
  if (s.popavit != 0) std::fprintf(fp, "POPAVIT:%d\n", s.popavit);
  if (s.agqderivlevel != 2) std::fprintf(fp, "AGQDERIVLEVEL:%d\n", s.agqderivlevel);
  veq::closeoutput(fp);
}

}  // namespace veq3
