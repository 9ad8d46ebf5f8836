/*
 * Writes the current mspec as keyword lines that readcmdfile can take in again. The order follows
 * the reader's demands: the occasion design, then LEVEL1: with the LEVEL2: lines in coefficient
 * order, and the contrasts and latent variable roles after the complete model.
 */
#include "nokt/cmdfile/writecmd.h"

#include <cstdio>
#include <span>
#include <string>

#include "common/cmdfile/cmdwrite.h"
#include "common/cmdfile/covkeywords.h"
#include "common/io/outfiles.h"
#include "common/report/strfmt.h"
#include "common/multivariate/cmdmodel.h"
#include "nokt/model/runstate.h"

namespace nokt {

using veq::covstructurecode;
using veq::covstructureword;
using veq::loglinnames;

namespace {

using veq::CmdKey;
constexpr veq::ProgramId kProgram = veq::ProgramId::nokt;

void keyline(FILE* fp, CmdKey key, const std::string& value) { veq::writekeyline(fp, kProgram, key, value); }

}  // namespace

void writecmdfile() {
  FILE* fp = veq::openoutput(kNewCmdName, "w+");
  veq::writecmdheader(fp, runfiles.mdmname);
  // The occasion design marks variables subject-invariant, which the LEVEL2: lines rely on, so it
  // comes first.
  if (!mspec.zfilename.empty()) keyline(fp, CmdKey::zfile, mspec.zfilename);
  const std::vector<int> coefs = coefvariables();
  std::string level1 = l1name(mspec.outcome) + "=";
  for (int b : coefs) {
    const int c = mspec.l1center[static_cast<size_t>(b)];
    // Each term ends in "+", and the closing RANDOM completes the last one: outcome Y with A
    // centred 1 and B uncentred gives Y=A,1+B+RANDOM.
    level1 += l1name(b) + (c == 1 ? ",1" : c == 2 ? ",2" : "") + "+";
  }
  keyline(fp, CmdKey::level1, level1 + "RANDOM");
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    const bool random = mspec.fixedcoef[g] == 0;
    // Without a LEVEL2: line a coefficient has no level-2 terms and is fixed.
    if (mspec.nl2terms[g] == 0 && !random) continue;
    std::string level2 = l1name(coefs[g]) + "=";
    for (int l = 0; l < mspec.nl2terms[g]; ++l) {
      const int z = mspec.l2at(gi, l);
      level2 += (l ? "+" : "") + l2name(z) + (mspec.l2center[static_cast<size_t>(z)] == 2 ? ",2" : "");
    }
    // RANDOM is what makes readlevelline leave the coefficient unfixed. A coefficient with terms Z
    // and W, W centred 2, becomes A=Z+W,2+RANDOM; one without terms becomes A=RANDOM.
    if (random) level2 += mspec.nl2terms[g] ? "+RANDOM" : "RANDOM";
    keyline(fp, CmdKey::level2, level2);
  }
  keyline(fp, CmdKey::numit, std::to_string(mspec.numit) + veq::policysuffix(mspec.continuepolicy));
  keyline(fp, CmdKey::stopval, veq::strfmt("%.10lf", mspec.stopval));
  // A deviance of exactly 0 stands for none given, and then no deviance lines are written.
  if (mspec.deviance != 0.0) veq::writedeviancelines(fp, kProgram, mspec.deviance, mspec.df);
  keyline(fp, CmdKey::fixtau, std::to_string(mspec.fixtaucode));
  if (mspec.printvcv) keyline(fp, CmdKey::printvarcov, mspec.printvcv == 2 ? "A" : "Y");
  if (mspec.debuglevel) keyline(fp, CmdKey::debug, std::to_string(mspec.debuglevel));
  const ContrastMatrix& c = mspec.contrasts;
  size_t row = 0;
  // The rows of all hypotheses lie in one list, so row is not reset between them: row counts 2 and
  // 1 send rows 0 and 1 out as hypothesis 1 and row 2 as hypothesis 2.
  for (int h = 0; h < kMaxHypotheses && c.rowcount[h] > 0; ++h)
    for (int r = 0; r < c.rowcount[h]; ++r, ++row) veq::writegammaline(fp, kProgram, h + 1, c.rows[row]);
  veq::multivar::writesettinglines(fp, kProgram, mspec, mdm);
  // Kept behind the model and the settings, since readlvr refuses roles that come before the model
  // or R_E_MODEL:.
  veq::writelvrline(fp, kProgram, CmdKey::lvr, mspec.lvrgiven != 0, mspec.lvrroles);
  if (!mspec.graphname.empty()) keyline(fp, CmdKey::graphgammas, mspec.graphname);
  veq::closeoutput(fp);
}

}  // namespace nokt
