#include "nokt/cmdfile/writecmd.h"

#include <cstdio>
#include <span>
#include <string>

#include "common/cmdfile/cmdwrite.h"
#include "common/cmdfile/covkeywords.h"
#include "common/io/outfiles.h"
#include "common/multivariate/cmdmodel.h"
#include "nokt/model/runstate.h"

namespace nokt {

using veq::covstructurecode;
using veq::covstructureword;
using veq::loglinnames;

void writecmdfile() {
  FILE* fp = veq::openoutput(kNewCmdName, "w+");
  veq::writecmdheader(fp, runfiles.mdmname);
  // The occasion design marks variables subject-invariant, which the LEVEL2: lines rely on, so it
  // comes first.
  if (!mspec.zfilename.empty()) veq::writekeyline(fp, "ZFILE:", mspec.zfilename);
  const std::vector<int> coefs = coefvariables();
  std::fprintf(fp, "LEVEL1:%s=", l1name(mspec.outcome).c_str());
  for (int b : coefs) {
    const int c = mspec.l1center[static_cast<size_t>(b)];
    std::fprintf(fp, "%s%s+", l1name(b).c_str(), c == 1 ? ",1" : c == 2 ? ",2" : "");
  }
  std::fputs("RANDOM\n", fp);
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    const bool random = mspec.fixedcoef[g] == 0;
    // Without a LEVEL2: line a coefficient has no level-2 terms and is fixed.
    if (mspec.nl2terms[g] == 0 && !random) continue;
    std::fprintf(fp, "LEVEL2:%s=", l1name(coefs[g]).c_str());
    for (int l = 0; l < mspec.nl2terms[g]; ++l) {
      const int z = mspec.l2at(gi, l);
      std::fprintf(fp, "%s%s%s", l ? "+" : "", l2name(z).c_str(), mspec.l2center[static_cast<size_t>(z)] == 2 ? ",2" : "");
    }
    if (random) std::fputs(mspec.nl2terms[g] ? "+RANDOM" : "RANDOM", fp);
    std::fputc('\n', fp);
  }
  std::fprintf(fp, "NUMIT:%d%s\n", mspec.numit, veq::policysuffix(mspec.continuepolicy));
  std::fprintf(fp, "STOPVAL:%.10lf\n", mspec.stopval);
  if (mspec.deviance != 0.0) veq::writedeviancelines(fp, mspec.deviance, mspec.df);
  std::fprintf(fp, "FIXTAU:%d\n", mspec.fixtaucode);
  if (mspec.printvcv) std::fprintf(fp, "PRINTVARIANCE-COVARIANCE:%s\n", mspec.printvcv == 2 ? "A" : "Y");
  if (mspec.debuglevel) std::fprintf(fp, "DEBUG:%d\n", mspec.debuglevel);
  const ContrastMatrix& c = mspec.contrasts;
  size_t row = 0;
  for (int h = 0; h < kMaxHypotheses && c.rowcount[h] > 0; ++h)
    for (int r = 0; r < c.rowcount[h]; ++r, ++row) veq::writegammaline(fp, h + 1, c.rows[row]);
  veq::multivar::writesettinglines(fp, mspec, mdm);
  veq::writelvrline(fp, "LVR:", mspec.lvrgiven != 0, mspec.lvrroles);
  if (!mspec.graphname.empty()) veq::writekeyline(fp, "GRAPHGAMMAS:", mspec.graphname);
  veq::closeoutput(fp);
}

}  // namespace nokt
