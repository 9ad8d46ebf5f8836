// Fits that the iteration limit ends ("NUMIT:n,N"): the listing says so for every model, and the
// "Summary of Model Fit" lists their deviances marked, compares none of them and says why.
#include <gtest/gtest.h>

#include <string>

#include "e2efixture.h"
#include "noktfixtures.h"
#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

// Both lines are matched as one string, so a listing that prints only one of them, or separates
// them, does not count as a warning.
const std::string kWarning =
    "WARNING: the iterations were stopped prior to convergence.\n"
    "You may want to re-run the analysis with a higher number of iterations.\n";

// The search resumes one character after each hit, not after its end, so overlapping occurrences
// would count separately.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using e2e::runin;

// Only the text from the summary heading on is searched, so marks or model names earlier in the
// listing cannot affect the counts. A failed ASSERT here leaves this helper, not the calling test.
void expectmarkedsummary(const std::string& out, int models) {
  const size_t sum = out.find("Summary of Model Fit");
  ASSERT_NE(sum, std::string::npos) << out;
  const std::string table = out.substr(sum);
  // A marked deviance line ends in the star. The notes below the table start with " * Model",
  // where a space follows the star, so they are not counted.
  EXPECT_EQ(count(table, " *\n"), static_cast<size_t>(models)) << table;
  EXPECT_EQ(table.find(" vs Model"), std::string::npos) << table;
  for (int m = 1; m <= models; ++m)
    EXPECT_NE(table.find(" * Model " + std::to_string(m) +
                         ": the iterations were stopped prior to convergence; left out of the comparisons\n"),
              std::string::npos)
        << table;
}

TEST(NoktIterationLimit, EveryModelWarnsAndIsLeftOutOfTheComparisons) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), e2e::orthodonttemplate());
  // The tiny STOPVAL keeps the small-change rule from ending a fit before its third iteration, so
  // the limit is what stops it.
  writefile(w.path("m.nkt"),
            "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2\n"
            "R_E_MODEL:AUTOREG\nNUMIT:3,N\nSTOPVAL:0.000000000001\nLVR:N\nTITLE:limit\nOUTPUT:out.txt\n");
  ASSERT_EQ(runin(w, "nokt", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = runin(w, "nokt", {"o.mdm", "m.nkt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string out = readfile(w.path("out.txt"));
  // AUTOREG is fitted after the unrestricted and the homogeneous model, which makes three
  // warnings.
  EXPECT_EQ(count(out, kWarning), 3u) << out;
  EXPECT_EQ(out.find("Iterations stopped due to small change"), std::string::npos);
  expectmarkedsummary(out, 3);
}

TEST(NoktIterationLimit, Nokt2WarnsAndLeavesTheModelsOutOfTheComparisons) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), e2e::nokt2template());
  writefile(w.path("m.nkt"),
            "LEVEL1:SCORE=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "LEVEL2:TIME=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\n"
            "R_E_MODEL:HOMOL1VAR\nNUMIT:2,N\nSTOPVAL:0.000000000001\nTITLE:limit\nHYPOTH:N\nOUTPUT:out.txt\n");
  ASSERT_EQ(runin(w, "nokt2", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = runin(w, "nokt2", {"data.mdm", "m.nkt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string out = readfile(w.path("out.txt"));
  // HOMOL1VAR adds only the homogeneous model to the unrestricted one, hence two warnings and two
  // marked deviances.
  EXPECT_EQ(count(out, kWarning), 2u) << out;
  EXPECT_EQ(out.find("Iterations stopped due to small change"), std::string::npos);
  expectmarkedsummary(out, 2);
}

}  // namespace
