// An outcome value so large that its square overflows: the start-up of nokt and nokt2 ends with a
// message naming the starting values, no fix-up menu is shown and the listing holds no nan or inf.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2efixture.h"
#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

e2e::ProgResult run(const e2e::WorkDir& w, const std::string& prog, const std::vector<std::string>& args) {
  std::vector<std::string> all{e2e::binpath(prog), "-nowait"};
  all.insert(all.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.cwd = w.dir;
  return e2e::runprog(all, o);
}

void expectstopped(const e2e::WorkDir& w, const e2e::ProgResult& r, const std::string& which) {
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("The starting values of " + which + " are not finite numbers"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Do you wish to"), std::string::npos) << r.out;
  const std::string out = readfile(w.path("o.txt"));
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out;
}

TEST(NoktExtremeValues, StartUpEndsWithAMessage) {
  // Eight persons at four occasions; person 2's first value is replaced.
  std::string l1, l2;
  for (int p = 1; p <= 8; ++p) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "P%02d%12.3f\n", p, 0.25 * p);
    l2 += buf;
    for (int t = 0; t < 4; ++t) {
      std::snprintf(buf, sizeof buf, "P%02d%12.4f%12.4f", p, 20.0 + t + ((p * 7 + t * 3) % 5) * 0.7, 1.0 * t);
      std::string line = buf;
      if (p == 2 && t == 0) line = "P02       1e200      0.0000";
      for (int k = 0; k < 4; ++k) line += k == t ? "      1.0000" : "      0.0000";
      l1 += line + "\n";
    }
  }
  const struct {
    const char* what;
    const char* extra;
    const char* which;
  } cases[] = {{"with the unrestricted model", "", "D(0)"}, {"UNRESTRICTED:N", "UNRESTRICTED:N\n", "tau"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::WorkDir w;
    writefile(w.path("l1.dat"), l1);
    writefile(w.path("l2.dat"), l2);
    writefile(w.path("t.mdmt"),
              "#NOKT MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:6\nnuml2var:1\nl1format:(A3,6F12.4)\n"
              "l2format:(A3,F12.3)\nl1fname:l1.dat\nl2fname:l2.dat\nmdmname:b.mdm\n*begin l1vars\ny\ntime\no1\no2\no3\no4\n"
              "*end l1vars\n*begin l2vars\nw\n*end l2vars\n*begin indicvars\no1\no2\no3\no4\n*end indicvars\n");
    writefile(w.path("m.nkt"), std::string("LEVEL1:Y=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                                           "LEVEL2:TIME=INTRCPT2\nR_E_MODEL:HOMOL1VAR\n") +
                                   c.extra + "NUMIT:50\nLVR:N\nTITLE:t\nOUTPUT:o.txt\n");
    ASSERT_EQ(run(w, "nokt", {"-r", "t.mdmt"}).exitcode, 0);
    expectstopped(w, run(w, "nokt", {"b.mdm", "m.nkt"}), c.which);
  }
}

TEST(NoktExtremeValues, Nokt2StartUpEndsWithAMessage) {
  const std::string data = std::string(VEQ_TEST_DATA) + "/nokt2/";
  e2e::WorkDir w;
  std::string l1 = readfile(data + "l1.dat");
  l1.replace(7, 10, "     1e200");  // the first record's SCORE
  writefile(w.path("l1.dat"), l1);
  writefile(w.path("t.mdmt"),
            "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:" + data + "l2.dat\nl3fname:" + data +
                "l3.dat\nnuml1var:7\nnuml2var:2\nnuml3var:2\nl1format:(A3,A4,7F10.3)\nl2format:(A3,A4,2F10.3)\n"
                "l3format:(A3,2F10.3)\nmdmname:data.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n"
                "*begin l2vars\nw1\nw2\n*end l2vars\n*begin l3vars\nz1\nz2\n*end l3vars\n"
                "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n");
  writefile(w.path("m.nkt"),
            "LEVEL1:SCORE=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "LEVEL2:TIME=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
            "R_E_MODEL:HOMOL1VAR\nNUMIT:50\nTITLE:t\nHYPOTH:N\nOUTPUT:o.txt\n");
  ASSERT_EQ(run(w, "nokt2", {"-r", "t.mdmt"}).exitcode, 0);
  expectstopped(w, run(w, "nokt2", {"data.mdm", "m.nkt"}), "D(0)");
}

}  // namespace
