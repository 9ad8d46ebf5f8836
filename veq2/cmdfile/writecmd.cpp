// Command-file writer: the model and settings of the run, in the syntax readcmdfile accepts,
// so that the run can be repeated (newcmd.veq) or the next plausible-value pass read.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/cmdfile/cmdwrite.h"
#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/model/family.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

namespace {

std::string l1name(int v) { return veq::leftnamestr(varnames.l1names.at(static_cast<size_t>(v))); }
std::string l2name(int v) { return veq::leftnamestr(varnames.l2names.at(static_cast<size_t>(v))); }

void iterationblock(FILE* fp, int flag) {
  const RunSettings& s = settings;
  auto macroblock = [&] { veq::writemacrolines(fp, s.stopmicro, s.stopmacro, s.macroit, s.microit, s.numitpolicy); };
  if (flags.pqlmodel || flags.catmodel) {
    macroblock();
    std::fputs("NONLIN:", fp);
    if (flags.nonlinkind == 1) std::fputs(flags.trialsflag ? "BINOMIAL" : "BERNOULLI", fp);
    else if (flags.nonlinkind == 2) std::fputs("POISSON", fp);
    else if (flags.nonlinkind == 3) {
      std::fputs(flags.catkind == 0 ? "MULTINOMIAL" : flags.catkind == 1 ? "ORDINAL" : "QORVA", fp);
      std::fprintf(fp, ",%ld", static_cast<long>(flags.ncategories));
    }
    if (flag == 1 && flags.trialsflag) std::fprintf(fp, ",%s", l1name(flags.trialsvar).c_str());
    std::fputs("\n", fp);
    if (outcomefamily().kind == veq::FamilyKind::bernoulli && s.laplace6flag) std::fprintf(fp, "LAPLACE6:%s,%d\n", "y", s.laplace6it);
    if (s.agqpoints) std::fprintf(fp, "agq:y,%d,%d\n", s.agqmaxit, s.agqpoints);
    // An EM-Laplace order other than 2 is named in the keyword, so that the run repeats it.
    if (s.emlaplaceorder == 2) std::fprintf(fp, "LAPLACE:%s,%d\n", "y", s.emlaplaceit);
    else if (s.emlaplaceorder) std::fprintf(fp, "EMLAPLACE%d:Y,%d\n", s.emlaplaceorder, s.emlaplaceit);
    if (s.taylor) {
      std::fprintf(fp, "TAYLOR:%d", s.taylor);
      if (s.taylorn != 6) std::fprintf(fp, ",%d", s.taylorn);
      std::fputs("\n", fp);
    }
  } else if (flags.hetl1var) {
    macroblock();
    std::fputs("NONLIN:n\n", fp);
  } else {
    veq::writelinearlines(fp, s.microit, s.stopmicro, s.numitpolicy);
  }
}

void modellines(FILE* fp, const std::string& path, int flag) {
  const bool withcentring = !(flags.pqlmodel || flags.catmodel) || flag == 1;
  const int nsets = flags.catmodel && outcomefamily().kind == veq::FamilyKind::multinomial ? flags.ncategories - 1 : 1;
  const int n1p = mc.n1p;
  const int n2p = mc.n2p;
  for (int set = 0; set < nsets; ++set) {
    const size_t off = static_cast<size_t>(set) * n1p;
    if (flags.pqlmodel && flag == 0) std::fputs("LEVEL1:Z=", fp);
    else {
      std::string oname = path == veq::pvcmdname ? l1name(mia.outcome) : veq::leftnamestr(mia.outcomename);
      std::fprintf(fp, "LEVEL1:%s=", oname.c_str());
    }
    for (int v = 0; v < n1p; ++v) {
      int sel = mia.l1sel[off + v];
      if (sel != 1 && sel != 3) continue;
      std::fputs(l1name(v).c_str(), fp);
      if (withcentring) {
        if (mia.l1centre[off + v] == 1) std::fputs(",1", fp);
        else if (mia.l1centre[off + v] == 2) std::fputs(",2", fp);
      }
      std::fputs("+", fp);
    }
    std::fputs("RANDOM\n", fp);
    int q = 0;
    for (int v = 0; v < n1p; ++v) {
      if (mia.l1sel[off + v] != 1) continue;
      const size_t r = off + q;
      std::fprintf(fp, "LEVEL2:%s=", l1name(v).c_str());
      const size_t row = r * n2p;
      if (mia.l2map[row] == -99) {
        std::fputs("RANDOM\n", fp);
        ++q;
        continue;
      }
      for (int k = 0; k < n2p && mia.l2map[row + k] != -99; ++k) {
        int l2 = mia.l2map[row + k];
        if (k > 0) std::fputs("+", fp);
        std::fputs(l2name(l2).c_str(), fp);
        if (withcentring && mia.l2centre[l2] == 2) std::fputs(",2", fp);
      }
      if (mia.fixedcoef[r] != 1) std::fputs("+RANDOM", fp);
      std::fputs("/", fp);
      for (int k = 0; k < 12 && mia.l2extra[r * 12 + k] != -99; ++k) {
        if (k > 0) std::fputs(",", fp);
        std::fputs(l2name(mia.l2extra[r * 12 + k]).c_str(), fp);
      }
      std::fputs("\n", fp);
      ++q;
    }
  }
}

// The names of the first n slots, separated by commas.
std::string namelist(const std::vector<int>& slots, int n, bool level1) {
  return veq::joinnames(std::span(slots.data(), static_cast<size_t>(n > 0 ? n : 0)), level1 ? l1name : l2name);
}

}  // namespace

// Writes the command file that repeats the run: flag 1 the model as specified (trials
// variable, centring, contrasts as read), flag 0 the model as it stands in this run.
void writecmdfile(const std::string& path, int flag) {
  FILE* fp = veq::openoutput(path, "w+");
  const RunSettings& s = settings;
  veq::writecmdheader(fp, runfiles.datasource);
  iterationblock(fp, flag);
  modellines(fp, path, flag);
  veq::writekeyline(fp, "LEVEL1WEIGHT:", s.lev1weightvar ? l1name(s.lev1weightvar) : "NONE");
  veq::writekeyline(fp, "LEVEL2WEIGHT:", s.lev2weightvar ? l2name(s.lev2weightvar) : "NONE");
  veq::writekeyline(fp, "VARIANCEKNOWN:", s.vknownvar ? l1name(s.vknownvar) : "NONE");
  if (!mdmflags.deletenow) {
    std::vector<int> deleted;
    for (int v = 1; v <= counts.n1; ++v)
      if (mia.l1delbasis[v - 1] >= 2) deleted.push_back(v);
    veq::writekeyline(fp, "LEVEL1DELETION:", deleted.empty() ? "NONE" : veq::joinnames(deleted, l1name));
  }
  if (mdmflags.spatialflag && s.dospatial) std::fputs("DOSPATIALCORRELATION:Y\n", fp);
  if (s.resfil1 || s.resfil2) veq::writeresfiltypeline(fp, s.resfiltype);
  veq::writeresfillines(fp, 1, s.resfil1, {namelist(mia.l1use, mc.nl1res, true), namelist(mia.l2use, mc.nl2use, false)},
                        s.resfil1name);
  veq::writeresfillines(fp, 2, s.resfil2, {namelist(mia.l2resuse, mc.nl2res, false)}, s.resfil2name);
  if (flags.hetl1var && flag == 1) {
    veq::writekeyline(fp, "HETEROL1VAR:", namelist(flags.hetl1vars, flags.nhetl1vars, true));
  }
  if (s.mvhypoth) {
    const int width = flag == 1 ? mc.ngammas : mc.ngammas + cons.ndropped;
    const std::vector<double>& rows = flag == 1 ? s.contrasts : (s.contrastsfull.empty() ? s.contrasts : s.contrastsfull);
    size_t r = 0;
    for (int k = 0; k < 128 && s.ncontrasts[k] != 0; ++k)
      for (int c = 0; c < s.ncontrasts[k]; ++c, ++r) {
        std::vector<double> row(static_cast<size_t>(width > 0 ? width : 0), 0.0);
        for (int g = 0; g < width; ++g) {
          const size_t at = r * static_cast<size_t>(width) + g;
          if (at < rows.size()) row[g] = rows[at];
        }
        veq::writegammaline(fp, k + 1, row);
      }
  }
  if (!flags.hetl1var) std::fputs("HETEROL1VAR:n\n", fp);
  if (s.printvc) std::fprintf(fp, "PRINTVARIANCE-COVARIANCE:%s\n", s.printvc == 2 ? "A" : "Y");
  std::fprintf(fp, "ACCEL:%d\n", s.accel);
  if (pv.pvrun) {
    veq::writekeyline(fp, "PLAUSVALS:", namelist(pv.pvvars, pv.pvcount, true));
  }
  const int nroles = std::max(0, std::min(mc.nrandom, static_cast<int>(s.lvrroles.size())));
  veq::writelvrline(fp, "LVR:", s.lvrflag, std::span(s.lvrroles).first(static_cast<size_t>(nroles)));
  std::fprintf(fp, "LEV1OLS:%ld\n", static_cast<long>(s.lev1ols));
  std::fputs(s.fullml ? "MLF:y\n" : "MLF:n\n", fp);
  std::fputs("HYPOTH:n\n", fp);
  if (s.homvartest) std::fputs("HOMVAR:y\n", fp);
  veq::writefixsigma2line(fp, s.fixsigma2);
  if (s.deviance > veq::missingval) veq::writedeviancelines(fp, s.deviance, s.devdf);
  std::fprintf(fp, "FIXTAU:%ld\n", static_cast<long>(s.fixtaucode));
  if (s.debuglevel) std::fprintf(fp, "DEBUG:%ld\n", static_cast<long>(s.debuglevel));
  if (s.diagtau) std::fputs("DIAGONALIZETAU:Y\n", fp);
  const int ncodes = cons.ndropped ? std::max(0, std::min(flag == 1 ? mc.ngammas : mc.ngammas + cons.ndropped,
                                                             static_cast<int>(cons.constraincode.size())))
                                    : 0;
  veq::writeconstrainline(fp, !cons.ndropped, std::span(cons.constraincode).first(static_cast<size_t>(ncodes)));
  if (s.graphgammas) veq::writekeyline(fp, "GRAPHGAMMAS:", s.graphname);
  veq::writekeyline(fp, "OUTPUT:", veq::outname);
  veq::writeynline(fp, "FULLOUTPUT:", s.fulloutput);
  veq::writekeyline(fp, "TITLE:", s.title);
  if (!s.startvalsname.empty()) veq::writekeyline(fp, "STARTVALS:", s.startvalsname);
  veq::closeoutput(fp);
}

}  // namespace veq2
