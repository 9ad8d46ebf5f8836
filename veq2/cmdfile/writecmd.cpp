// Command-file writer: the model and settings of the run, in the syntax readcmdfile accepts,
// so that the run can be repeated (newcmd.veq) or the next plausible-value pass read.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

namespace {

std::string l1name(int v) { return veq::leftnamestr(varnames.l1names.at(static_cast<size_t>(v))); }
std::string l2name(int v) { return veq::leftnamestr(varnames.l2names.at(static_cast<size_t>(v))); }

const char* policysuffix() { return settings.numitpolicy == 0 ? ",N" : settings.numitpolicy == 1 ? ",Y" : ""; }

void iterationblock(FILE* fp, int flag) {
  const RunSettings& s = settings;
  auto macroblock = [&] {
    std::fprintf(fp, "STOPMICRO:%.10lf\n", s.stopmicro);
    std::fprintf(fp, "STOPMACRO:%.10lf\n", s.stopmacro);
    std::fprintf(fp, "MACROIT:%ld%s\n", static_cast<long>(s.macroit), policysuffix());
    std::fprintf(fp, "MICROIT:%ld\n", static_cast<long>(s.microit));
  };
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
    if (flags.nonlinkind == 1 && !flags.trialsflag && s.laplace6flag) std::fprintf(fp, "LAPLACE6:%s,%d\n", "y", s.laplace6it);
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
    std::fprintf(fp, "NUMIT:%ld%s\n", static_cast<long>(s.microit), policysuffix());
    std::fprintf(fp, "STOPVAL:%.10lf\n", s.stopmicro);
    std::fputs("NONLIN:n\n", fp);
  }
}

void modellines(FILE* fp, const std::string& path, int flag) {
  const bool withcentring = !(flags.pqlmodel || flags.catmodel) || flag == 1;
  const int nsets = flags.catmodel && flags.catkind == 0 ? flags.ncategories - 1 : 1;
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

void namelist(FILE* fp, const std::vector<int>& slots, int n, bool level1) {
  for (int i = 0; i < n; ++i) {
    if (i > 0) std::fputs(",", fp);
    std::fputs((level1 ? l1name(slots[i]) : l2name(slots[i])).c_str(), fp);
  }
}

}  // namespace

// Writes the command file that repeats the run: flag 1 the model as specified (trials
// variable, centring, contrasts as read), flag 0 the model as it stands in this run.
void writecmdfile(const std::string& path, int flag) {
  FILE* fp = veq::openoutput(path, "w+");
  const RunSettings& s = settings;
  std::fprintf(fp, "#This command file was run with %s\n", runfiles.datasource.c_str());
  iterationblock(fp, flag);
  modellines(fp, path, flag);
  std::fprintf(fp, "LEVEL1WEIGHT:%s\n", s.lev1weightvar ? l1name(s.lev1weightvar).c_str() : "NONE");
  std::fprintf(fp, "LEVEL2WEIGHT:%s\n", s.lev2weightvar ? l2name(s.lev2weightvar).c_str() : "NONE");
  std::fprintf(fp, "VARIANCEKNOWN:%s\n", s.vknownvar ? l1name(s.vknownvar).c_str() : "NONE");
  if (!mdmflags.deletenow) {
    std::fputs("LEVEL1DELETION:", fp);
    bool any = false;
    for (int v = 1; v <= counts.n1; ++v) {
      if (mia.l1delbasis[v - 1] < 2) continue;
      if (any) std::fputs(",", fp);
      std::fputs(l1name(v).c_str(), fp);
      any = true;
    }
    if (!any) std::fputs("NONE", fp);
    std::fputs("\n", fp);
  }
  if (mdmflags.spatialflag && s.dospatial) std::fputs("DOSPATIALCORRELATION:Y\n", fp);
  if (s.resfil1 || s.resfil2) {
    const char* kind = s.resfiltype == 2 ? "FREEFORMAT" : s.resfiltype == 3 ? "SYSTAT" : s.resfiltype == 5 ? "SAS"
                       : s.resfiltype == 6 ? "SPSS" : s.resfiltype == 8 ? "STATA" : nullptr;
    if (kind) std::fprintf(fp, "RESFILTYPE:%s\n", kind);
  }
  if (s.resfil1) {
    std::fputs("RESFIL1:Y/", fp);
    namelist(fp, mia.l1use, mc.nl1res, true);
    std::fputs("/", fp);
    namelist(fp, mia.l2use, mc.nl2use, false);
    std::fputs("\n", fp);
    if (!s.resfil1name.empty()) std::fprintf(fp, "RESFIL1NAME:%s\n", s.resfil1name.c_str());
  } else {
    std::fputs("RESFIL1:N\n", fp);
  }
  if (s.resfil2) {
    std::fputs("RESFIL2:Y/", fp);
    namelist(fp, mia.l2resuse, mc.nl2res, false);
    std::fputs("\n", fp);
    if (!s.resfil2name.empty()) std::fprintf(fp, "RESFIL2NAME:%s\n", s.resfil2name.c_str());
  } else {
    std::fputs("RESFIL2:N\n", fp);
  }
  if (flags.hetl1var && flag == 1) {
    std::fputs("HETEROL1VAR:", fp);
    namelist(fp, flags.hetl1vars, flags.nhetl1vars, true);
    std::fputs("\n", fp);
  }
  if (s.mvhypoth) {
    const int width = flag == 1 ? mc.ngammas : mc.ngammas + cons.ndropped;
    const std::vector<double>& rows = flag == 1 ? s.contrasts : (s.contrastsfull.empty() ? s.contrasts : s.contrastsfull);
    size_t r = 0;
    for (int k = 0; k < 128 && s.ncontrasts[k] != 0; ++k)
      for (int c = 0; c < s.ncontrasts[k]; ++c, ++r) {
        std::fprintf(fp, "GAMMA%d:", k + 1);
        for (int g = 0; g < width; ++g) {
          size_t at = r * static_cast<size_t>(width) + g;
          if (g > 0) std::fputs(",", fp);
          std::fprintf(fp, "%.4f", at < rows.size() ? rows[at] : 0.0);
        }
        std::fputs("\n", fp);
      }
  }
  if (!flags.hetl1var) std::fputs("HETEROL1VAR:n\n", fp);
  if (s.printvc) std::fprintf(fp, "PRINTVARIANCE-COVARIANCE:%s\n", s.printvc == 2 ? "A" : "Y");
  std::fprintf(fp, "ACCEL:%d\n", s.accel);
  if (pv.pvrun) {
    std::fputs("PLAUSVALS:", fp);
    namelist(fp, pv.pvvars, pv.pvcount, true);
    std::fputs("\n", fp);
  }
  std::fputs("LVR:", fp);
  if (s.lvrflag) {
    for (int i = 0; i < mc.nrandom && i < static_cast<int>(s.lvrroles.size()); ++i) {
      if (i > 0) std::fputs(",", fp);
      int role = s.lvrroles[i];
      std::fputs(role == 1 ? "O" : role == 2 ? "P" : "I", fp);
    }
  } else {
    std::fputs("N", fp);
  }
  std::fputs("\n", fp);
  std::fprintf(fp, "LEV1OLS:%ld\n", static_cast<long>(s.lev1ols));
  std::fputs(s.fullml ? "MLF:y\n" : "MLF:n\n", fp);
  std::fputs("HYPOTH:n\n", fp);
  if (s.homvartest) std::fputs("HOMVAR:y\n", fp);
  if (s.fixsigma2 != 0.0) std::fprintf(fp, "FIXSIGMA2:%lf\n", s.fixsigma2);
  if (s.deviance > veq::missingval) {
    std::fprintf(fp, "DEVIANCE:%lf\n", s.deviance);
    std::fprintf(fp, "DF:%ld\n", static_cast<long>(s.devdf));
  }
  std::fprintf(fp, "FIXTAU:%ld\n", static_cast<long>(s.fixtaucode));
  if (s.debuglevel) std::fprintf(fp, "DEBUG:%ld\n", static_cast<long>(s.debuglevel));
  if (s.diagtau) std::fputs("DIAGONALIZETAU:Y\n", fp);
  std::fputs("CONSTRAIN:", fp);
  if (cons.ndropped) {
    const int n = flag == 1 ? mc.ngammas : mc.ngammas + cons.ndropped;
    for (int g = 0; g < n && g < static_cast<int>(cons.constraincode.size()); ++g) {
      if (g > 0) std::fputs(",", fp);
      std::fprintf(fp, "%ld", std::labs(static_cast<long>(cons.constraincode[g])));
    }
  } else {
    std::fputs("N", fp);
  }
  std::fputs("\n", fp);
  if (s.graphgammas) std::fprintf(fp, "GRAPHGAMMAS:%s\n", s.graphname.c_str());
  std::fprintf(fp, "OUTPUT:%s\n", veq::outname.c_str());
  std::fputs(s.fulloutput ? "FULLOUTPUT:Y\n" : "FULLOUTPUT:N\n", fp);
  std::fprintf(fp, "TITLE:%s\n", s.title.c_str());
  if (!s.startvalsname.empty()) std::fprintf(fp, "STARTVALS:%s\n", s.startvalsname.c_str());
  veq::closeoutput(fp);
}

}  // namespace veq2
