#include "nokt2/cmdfile/writecmd.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdwrite.h"
#include "common/cmdfile/covkeywords.h"
#include "common/io/outfiles.h"
#include "common/multivariate/cmdmodel.h"
#include "nokt2/model/modelspec.h"

namespace nokt2 {

namespace {

const char* centremark(int code) { return code == 1 ? ",1" : code == 2 ? ",2" : ""; }

// One equation line: "<key><name>=" and the terms joined by "+", RANDOM last when random.
void equationline(FILE* fp, const char* key, const std::string& name, const std::vector<std::string>& terms, bool random) {
  std::fprintf(fp, "%s%s=", key, name.c_str());
  for (size_t k = 0; k < terms.size(); ++k) std::fprintf(fp, "%s%s", k ? "+" : "", terms[k].c_str());
  if (random) std::fputs(terms.empty() ? "RANDOM" : "+RANDOM", fp);
  std::fputc('\n', fp);
}

}  // namespace

void writecmdfile() {
  FILE* fp = veq::openoutput(kNewCmdName, "w+");
  veq::writecmdheader(fp, runfiles.mdmname);
  const std::vector<int> coefs = coefvariables();
  std::fprintf(fp, "LEVEL1:%s=", l1name(mspec.outcome).c_str());
  for (int b : coefs) std::fprintf(fp, "%s%s+", l1name(b).c_str(), centremark(mspec.l1center[static_cast<size_t>(b)]));
  std::fputs("RANDOM\n", fp);
  int t = 0;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    std::vector<std::string> l2terms;
    for (int l = 0; l < mspec.nl2terms[g]; ++l) {
      const int z = mspec.l2at(gi, l);
      l2terms.push_back(l2name(z) + centremark(mspec.l2center[static_cast<size_t>(z)]));
    }
    equationline(fp, "LEVEL2:", l1name(coefs[g]), l2terms, mspec.fixedcoef[g] == 0);
    for (int l = 0; l < mspec.nl2terms[g]; ++l, ++t) {
      std::vector<std::string> l3terms;
      for (int j = 0; j < mspec.nl3terms[static_cast<size_t>(t)]; ++j) {
        const int v = mspec.l3at(t, j);
        l3terms.push_back(l3name(v) + (mspec.l3center[static_cast<size_t>(v)] == 2 ? ",2" : ""));
      }
      equationline(fp, "LEVEL3:", l2name(mspec.l2at(gi, l)), l3terms, mspec.fixedterm[static_cast<size_t>(t)] == 0);
    }
  }
  std::fprintf(fp, "NUMIT:%d%s\n", mspec.numit, veq::policysuffix(mspec.continuepolicy));
  std::fprintf(fp, "STOPVAL:%.10lf\n", mspec.stopval);
  if (!mspec.startvalsname.empty()) veq::writekeyline(fp, "STARTVALS:", mspec.startvalsname);
  veq::writefixsigma2line(fp, mspec.fixsigma2);
  std::fprintf(fp, "FIXTAU2:%d\n", mspec.fixtau2);
  std::fprintf(fp, "FIXTAU3:%d\n", mspec.fixtau3);
  if (mspec.deviance != 0.0) veq::writedeviancelines(fp, mspec.deviance, mspec.df);
  const ContrastMatrix& c = mspec.contrasts;
  size_t row = 0;
  for (int h = 0; h < kMaxHypotheses && c.rowcount[h] > 0; ++h)
    for (int r = 0; r < c.rowcount[h] && row < c.rows.size(); ++r, ++row) veq::writegammaline(fp, h + 1, c.rows[row]);
  std::fprintf(fp, "FISHERTYPE:%d\n", mspec.fishertype);
  if (mspec.printvcv) std::fprintf(fp, "PRINTVARIANCE-COVARIANCE:%s\n", mspec.printvcv == 2 ? "A" : "Y");
  if (mspec.debuglevel) std::fprintf(fp, "DEBUG:%d\n", mspec.debuglevel);
  veq::multivar::writesettinglines(fp, mspec, mdm);
  if (!mspec.graphname.empty()) veq::writekeyline(fp, "GRAPHGAMMAS:", mspec.graphname);
  veq::closeoutput(fp);
}

}  // namespace nokt2
