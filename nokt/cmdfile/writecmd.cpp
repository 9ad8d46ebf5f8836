#include "nokt/cmdfile/writecmd.h"

#include <cstdio>
#include <span>
#include <string>

#include "common/cmdfile/cmdwrite.h"
#include "common/io/outfiles.h"
#include "nokt/cmdfile/covkeywords.h"
#include "nokt/model/runstate.h"

namespace nokt {

void writecmdfile() {
  FILE* fp = veq::openoutput(kNewCmdName, "w+");
  veq::writecmdheader(fp, runfiles.mdmname);
  // The occasion design marks variables subject-invariant, which the LEVEL2: lines rely on, so it
  // comes first.
  if (!spec.zfilename.empty()) veq::writekeyline(fp, "ZFILE:", spec.zfilename);
  const std::vector<int> coefs = coefvariables();
  std::fprintf(fp, "LEVEL1:%s=", l1name(spec.outcome).c_str());
  for (int b : coefs) {
    const int c = spec.l1center[static_cast<size_t>(b)];
    std::fprintf(fp, "%s%s+", l1name(b).c_str(), c == 1 ? ",1" : c == 2 ? ",2" : "");
  }
  std::fputs("RANDOM\n", fp);
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    const bool random = spec.fixedcoef[g] == 0;
    // Without a LEVEL2: line a coefficient has no level-2 terms and is fixed.
    if (spec.nl2terms[g] == 0 && !random) continue;
    std::fprintf(fp, "LEVEL2:%s=", l1name(coefs[g]).c_str());
    for (int l = 0; l < spec.nl2terms[g]; ++l) {
      const int z = spec.l2at(gi, l);
      std::fprintf(fp, "%s%s%s", l ? "+" : "", l2name(z).c_str(), spec.l2center[static_cast<size_t>(z)] == 2 ? ",2" : "");
    }
    if (random) std::fputs(spec.nl2terms[g] ? "+RANDOM" : "RANDOM", fp);
    std::fputc('\n', fp);
  }
  std::fprintf(fp, "NUMIT:%d%s\n", spec.numit, veq::policysuffix(spec.continuepolicy));
  std::fprintf(fp, "STOPVAL:%.10lf\n", spec.stopval);
  if (spec.deviance != 0.0) veq::writedeviancelines(fp, spec.deviance, spec.df);
  std::fprintf(fp, "FIXTAU:%d\n", spec.fixtaucode);
  if (spec.printvcv) std::fprintf(fp, "PRINTVARIANCE-COVARIANCE:%s\n", spec.printvcv == 2 ? "A" : "Y");
  if (spec.debuglevel) std::fprintf(fp, "DEBUG:%d\n", spec.debuglevel);
  const ContrastMatrix& c = spec.contrasts;
  size_t row = 0;
  for (int h = 0; h < kMaxHypotheses && c.rowcount[h] > 0; ++h)
    for (int r = 0; r < c.rowcount[h]; ++r, ++row) veq::writegammaline(fp, h + 1, c.rows[row]);
  veq::writekeyline(fp, "OUTPUT:", spec.outputname);
  veq::writeynline(fp, "FULLOUTPUT:", spec.fulloutput != 0);
  veq::writekeyline(fp, "TITLE:", spec.title);
  std::fprintf(fp, "ACCEL:%d\n", spec.accel);
  std::fputs("R_E_MODEL:", fp);
  std::fputs(covstructureword(spec.covstructure), fp);
  if (spec.covstructure == kLogLinear) {
    std::fputc('/', fp);
    bool first = true;
    for (size_t k = 1; k < spec.timevar.size(); ++k) {
      if (!spec.timevar[k]) continue;
      std::fprintf(fp, "%s%s", first ? "" : ",", l1name(static_cast<int>(k)).c_str());
      first = false;
    }
  }
  std::fputc('\n', fp);
  if (spec.covstructure != kUnrestricted && spec.skipunrestricted) std::fputs("UNRESTRICTED:N\n", fp);
  veq::writelvrline(fp, "LVR:", spec.lvrgiven != 0, spec.lvrroles);
  if (!spec.graphname.empty()) veq::writekeyline(fp, "GRAPHGAMMAS:", spec.graphname);
  veq::closeoutput(fp);
}

}  // namespace nokt
