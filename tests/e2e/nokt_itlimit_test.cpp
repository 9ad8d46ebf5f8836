// Fits that the iteration limit ends ("NUMIT:n,N"): the listing says so for every model, and the
// "Summary of Model Fit" lists their deviances marked, compares none of them and says why.
#include <gtest/gtest.h>

#include <string>

#include "e2efixture.h"
#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kWarning =
    "WARNING: the iterations were stopped prior to convergence.\n"
    "You may want to re-run the analysis with a higher number of iterations.\n";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

e2e::ProgResult run(const e2e::WorkDir& w, const std::string& prog, const std::vector<std::string>& args) {
  std::vector<std::string> all{e2e::binpath(prog), "-nowait"};
  all.insert(all.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.cwd = w.dir;
  return e2e::runprog(all, o);
}

void expectmarkedsummary(const std::string& out, int models) {
  const size_t sum = out.find("Summary of Model Fit");
  ASSERT_NE(sum, std::string::npos) << out;
  const std::string table = out.substr(sum);
  EXPECT_EQ(count(table, " *\n"), static_cast<size_t>(models)) << table;
  EXPECT_EQ(table.find(" vs Model"), std::string::npos) << table;
  for (int m = 1; m <= models; ++m)
    EXPECT_NE(table.find(" * Model " + std::to_string(m) +
                         ": the iterations were stopped prior to convergence; left out of the comparisons\n"),
              std::string::npos)
        << table;
}

TEST(NoktIterationLimit, EveryModelWarnsAndIsLeftOutOfTheComparisons) {
  const std::string data = std::string(VEQ_TEST_DATA) + "/nokt/";
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), "#NOKT MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + data + "orth1.sav\nl2fname:" + data +
                                  "orth2.sav\nmdmname:o.mdm\n*begin l1vars\nlevel2id:id\ndistance\nage\no1\no2\no3\no4\n"
                                  "*end l1vars\n*begin l2vars\nlevel2id:id\nmale\n*end l2vars\n*begin indicvars\n"
                                  "o1\no2\no3\no4\n*end indicvars\n");
  writefile(w.path("m.nkt"),
            "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2\n"
            "R_E_MODEL:AUTOREG\nNUMIT:3,N\nSTOPVAL:0.000000000001\nLVR:N\nTITLE:limit\nOUTPUT:out.txt\n");
  ASSERT_EQ(run(w, "nokt", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = run(w, "nokt", {"o.mdm", "m.nkt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string out = readfile(w.path("out.txt"));
  EXPECT_EQ(count(out, kWarning), 3u) << out;
  EXPECT_EQ(out.find("Iterations stopped due to small change"), std::string::npos);
  expectmarkedsummary(out, 3);
}

TEST(NoktIterationLimit, Nokt2WarnsAndLeavesTheModelsOutOfTheComparisons) {
  const std::string data = std::string(VEQ_TEST_DATA) + "/nokt2/";
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"),
            "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + data + "l1.dat\nl2fname:" + data +
                "l2.dat\nl3fname:" + data +
                "l3.dat\nnuml1var:7\nnuml2var:2\nnuml3var:2\nl1format:(A3,A4,7F10.3)\nl2format:(A3,A4,2F10.3)\n"
                "l3format:(A3,2F10.3)\nmdmname:data.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n"
                "*begin l2vars\nw1\nw2\n*end l2vars\n*begin l3vars\nz1\nz2\n*end l3vars\n"
                "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n");
  writefile(w.path("m.nkt"),
            "LEVEL1:SCORE=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "LEVEL2:TIME=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
            "R_E_MODEL:HOMOL1VAR\nNUMIT:2,N\nSTOPVAL:0.000000000001\nTITLE:limit\nHYPOTH:N\nOUTPUT:out.txt\n");
  ASSERT_EQ(run(w, "nokt2", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = run(w, "nokt2", {"data.mdm", "m.nkt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string out = readfile(w.path("out.txt"));
  EXPECT_EQ(count(out, kWarning), 2u) << out;
  EXPECT_EQ(out.find("Iterations stopped due to small change"), std::string::npos);
  expectmarkedsummary(out, 2);
}

}  // namespace
