/*
 * Writes the current model specification out as a command file, one keyword line after another, so
 * that a run can be repeated from it. The equations come first: one level-1 line, then for each
 * coefficient its level-2 line followed at once by the level-3 lines of that level-2 equation's
 * terms. Run settings, contrasts and output options follow. Everything is read from mspec, mdm and
 * runfiles, so the model's term counts and fixed flags must be final before the call.
 */
#include "nokt2/cmdfile/writecmd.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdwrite.h"
#include "common/cmdfile/covkeywords.h"
#include "common/io/outfiles.h"
#include "common/report/strfmt.h"
#include "common/multivariate/cmdmodel.h"
#include "nokt2/model/modelspec.h"

namespace nokt2 {

namespace {

using veq::CmdKey;
constexpr veq::ProgramId kProgram = veq::ProgramId::nokt2;

void keyline(FILE* fp, CmdKey key, const std::string& value) { veq::writekeyline(fp, kProgram, key, value); }

const char* centremark(int code) { return code == 1 ? ",1" : code == 2 ? ",2" : ""; }

// One equation line: "<word><name>=" and the terms joined by "+", RANDOM last when random.
void equationline(FILE* fp, CmdKey key, const std::string& name, const std::vector<std::string>& terms, bool random) {
  std::string value = name + "=";
  // With name A, terms "X,1" and "Z" and random set, the value becomes "A=X,1+Z+RANDOM"; with no
  // terms it is "A=RANDOM".
  for (size_t k = 0; k < terms.size(); ++k) value += (k ? "+" : "") + terms[k];
  if (random) value += terms.empty() ? "RANDOM" : "+RANDOM";
  keyline(fp, key, value);
}

}  // namespace

void writecmdfile() {
  FILE* fp = veq::openoutput(kNewCmdName, "w+");
  veq::writecmdheader(fp, runfiles.mdmname);
  const std::vector<int> coefs = coefvariables();
  std::string level1 = l1name(mspec.outcome) + "=";
  // Each term leaves a trailing "+", which the RANDOM appended below closes off.
  for (int b : coefs) level1 += l1name(b) + centremark(mspec.l1center[static_cast<size_t>(b)]) + "+";
  keyline(fp, CmdKey::level1, level1 + "RANDOM");
  // Numbers the level-2 terms through all coefficients, as fixedterm, nl3terms and l3at are
  // indexed: if the first coefficient has two terms, the second one's first term is t = 2.
  int t = 0;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    std::vector<std::string> l2terms;
    for (int l = 0; l < mspec.nl2terms[g]; ++l) {
      const int z = mspec.l2at(gi, l);
      l2terms.push_back(l2name(z) + centremark(mspec.l2center[static_cast<size_t>(z)]));
    }
    equationline(fp, CmdKey::level2, l1name(coefs[g]), l2terms, mspec.fixedcoef[g] == 0);
    for (int l = 0; l < mspec.nl2terms[g]; ++l, ++t) {
      std::vector<std::string> l3terms;
      for (int j = 0; j < mspec.nl3terms[static_cast<size_t>(t)]; ++j) {
        const int v = mspec.l3at(t, j);
        // Code 2 is the one centring mark a level-3 variable can carry; other codes write the bare
        // name.
        l3terms.push_back(l3name(v) + (mspec.l3center[static_cast<size_t>(v)] == 2 ? ",2" : ""));
      }
      equationline(fp, CmdKey::level3, l2name(mspec.l2at(gi, l)), l3terms,
                   mspec.fixedterm[static_cast<size_t>(t)] == 0);
    }
  }
  keyline(fp, CmdKey::numit, std::to_string(mspec.numit) + veq::policysuffix(mspec.continuepolicy));
  keyline(fp, CmdKey::stopval, veq::strfmt("%.10lf", mspec.stopval));
  if (!mspec.startvalsname.empty()) keyline(fp, CmdKey::startvals, mspec.startvalsname);
  veq::writefixsigma2line(fp, kProgram, mspec.fixsigma2);
  keyline(fp, CmdKey::fixtau2, std::to_string(mspec.fixtau2));
  keyline(fp, CmdKey::fixtau3, std::to_string(mspec.fixtau3));
  if (mspec.deviance != 0.0) veq::writedeviancelines(fp, kProgram, mspec.deviance, mspec.df);
  const ContrastMatrix& c = mspec.contrasts;
  // Runs on across hypotheses because the rows lie end to end: with row counts 2 and 1, rows 0 and
  // 1 go out as hypothesis 1 and row 2 as hypothesis 2.
  size_t row = 0;
  for (int h = 0; h < kMaxHypotheses && c.rowcount[h] > 0; ++h)
    for (int r = 0; r < c.rowcount[h] && row < c.rows.size(); ++r, ++row)
      veq::writegammaline(fp, kProgram, h + 1, c.rows[row]);
  // Without contrast rows the reader would ask whether to test a hypothesis: the file repeats the
  // run without a question only when it says no.
  if (row == 0) keyline(fp, CmdKey::hypoth, "N");
  keyline(fp, CmdKey::fishertype, std::to_string(mspec.fishertype));
  if (mspec.printvcv) keyline(fp, CmdKey::printvarcov, mspec.printvcv == 2 ? "A" : "Y");
  if (mspec.debuglevel) keyline(fp, CmdKey::debug, std::to_string(mspec.debuglevel));
  veq::multivar::writesettinglines(fp, kProgram, mspec, mdm);
  if (!mspec.graphname.empty()) keyline(fp, CmdKey::graphgammas, mspec.graphname);
  veq::closeoutput(fp);
}

}  // namespace nokt2
