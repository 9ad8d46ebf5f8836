// VEQ4's residual files from a whole analysis against lme4 (tools/veq4/resid_lme4.R): a
// four-level random-intercept model fitted by maximum likelihood; FITVAL of RESFIL1 is lme4's
// fitted value of each record and EB0 and PV00 of RESFIL2 to RESFIL4 its conditional mode and
// conditional variance of each unit. Disabled until the four-level estimation is in place.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA) + "/veq4/";

e2e::ProgResult runveq4(const e2e::WorkDir& w, std::vector<std::string> args) {
  args.insert(args.begin(), "-nowait");
  args.insert(args.begin(), e2e::binpath("veq4"));
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 60;
  return e2e::runprog(args, o);
}

std::vector<std::string> fields(const std::string& line, char sep) {
  std::vector<std::string> f;
  std::stringstream s(line);
  std::string t;
  while (std::getline(s, t, sep)) {
    const size_t a = t.find_first_not_of(' ');
    f.push_back(a == std::string::npos ? std::string() : t.substr(a));
  }
  return f;
}

// The data lines of a free-format file, fields without leading blanks.
std::vector<std::vector<std::string>> records(const std::string& text) {
  std::vector<std::vector<std::string>> r;
  std::stringstream s(text);
  std::string line;
  std::getline(s, line);  // the names
  while (std::getline(s, line)) r.push_back(fields(line, ','));
  return r;
}

TEST(Veq4ResidE2e, ResidualFilesHoldLme4FittedValuesAndConditionalModes) {
  e2e::WorkDir w;
  for (int l = 1; l <= 4; ++l) {
    const std::string f = "resid_l" + std::to_string(l) + ".dat";
    writefile(w.path(f), readfile(kData + f));
  }
  writefile(w.path("t.mdmt"),
            "#VEQ4 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:resid_l1.dat\nl2fname:resid_l2.dat\n"
            "l3fname:resid_l3.dat\nl4fname:resid_l4.dat\nnuml1var:2\nnuml2var:1\nnuml3var:1\nnuml4var:1\n"
            "l1format:(A4,A4,A4,2F10.4)\nl2format:(A4,A4,A4,F10.4)\nl3format:(A4,A4,F10.4)\nl4format:(A4,F10.4)\n"
            "l1missing:n\nmdmname:r.mdm\n*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nZ1\n*end l2vars\n"
            "*begin l3vars\nW1\n*end l3vars\n*begin l4vars\nV1\n*end l4vars\n");
  auto b = runveq4(w, {"-r", "t.mdmt"});
  ASSERT_EQ(b.exitcode, 0) << b.out;
  writefile(w.path("c.veq"),
            "NUMIT:5000\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4+RANDOM\nLEVEL2:X=INTRCPT2\n"
            "LEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\nRESFIL1:Y\nRESFIL2:Y\nRESFIL3:Y\nRESFIL4:Y\n"
            "RESFILTYPE:FREEFORMAT\nRESFIL1NAME:r1.csv\nRESFIL2NAME:r2.csv\nRESFIL3NAME:r3.csv\nRESFIL4NAME:r4.csv\n"
            "OUTPUT:out.txt\n");
  auto r = runveq4(w, {"r.mdm", "c.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;

  std::vector<double> fit;
  std::map<std::string, std::pair<double, double>> eb;  // "eb2 A 1 1" -> (mode, variance)
  std::stringstream ref(readfile(kData + "resid_lme4.ref"));
  std::string line;
  while (std::getline(ref, line)) {
    std::vector<std::string> f = fields(line, ' ');
    if (f.empty() || f[0] == "#") continue;
    if (f[0] == "fit") fit.push_back(std::stod(f[4]));
    if (f[0].rfind("eb", 0) == 0) {
      std::string key;
      for (size_t i = 0; i + 2 < f.size(); ++i) key += (i ? " " : "") + f[i];
      eb[key] = {std::stod(f[f.size() - 2]), std::stod(f.back())};
    }
  }
  const auto r1 = records(readfile(w.path("r1.csv")));
  ASSERT_EQ(r1.size(), fit.size());
  for (size_t i = 0; i < fit.size(); ++i) EXPECT_NEAR(std::stod(r1[i][4]), fit[i], 1e-4) << "record " << i;
  // L4ID, L3ID, L2ID (levels 1, 2), the count, then EB0 and PV00.
  const char* names[3] = {"r2.csv", "r3.csv", "r4.csv"};
  for (int f = 0; f < 3; ++f) {
    const int nids = 3 - f;
    for (const auto& rec : records(readfile(w.path(names[f])))) {
      std::string key = "eb" + std::to_string(f + 2);
      for (int i = 0; i < nids; ++i) key += " " + rec[static_cast<size_t>(i)];
      ASSERT_TRUE(eb.count(key)) << key;
      EXPECT_NEAR(std::stod(rec[static_cast<size_t>(nids + 1)]), eb[key].first, 1e-4) << key;
      EXPECT_NEAR(std::stod(rec[static_cast<size_t>(nids + 2)]), eb[key].second, 1e-4) << key;
    }
  }
}

}  // namespace
