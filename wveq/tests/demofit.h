// The two-level example fitted by veq2 with a graph file (and the further command lines given),
// then opened in the front end with its model y ~ x + w + x:w + (x | g) and its counts.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/examples.h"
#include "treebuild.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/shared.h"

namespace wveqtest {

inline int mdmvar(int level, const char* name) {
  const LevelVarList& l = mdm.levels[static_cast<size_t>(level)];
  return findvar(l.nvar, l.varnames, name);
}

inline void demofit(const std::string& geq, const std::string& extra = "") {
  const Example& e = examples()[0];
  buildexample(e);
  std::ifstream in(e.cmdfile);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  const size_t at = extra.find("RESFIL2:") != std::string::npos ? text.find("RESFIL2:N\n") : std::string::npos;
  if (at != std::string::npos) text.erase(at, 10);
  std::ofstream(geq + ".veq") << text << "GRAPHGAMMAS:" << geq << ".geq\n" << extra;
  ASSERT_EQ(run(std::string(VEQ_BIN_DIR) + "/veq2 -nowait demo.mdm " + geq + ".veq"), 0);
  ASSERT_EQ(openmdm("demo.mdm"), 0);
  runsettings.graphgammas = geq + ".geq";
  runsettings.mlf = 1;
  docstate.outcomeindex = mdmvar(0, "Y");
  startmodel(docstate.outcomeindex);
  ModelTerm* t0 = addl1(0, 1);
  addpred(t0->sub[0], mdmvar(1, "W"), 2);
  ModelTerm* t1 = addl1(mdmvar(0, "X"), 1);
  addpred(t1->sub[0], mdmvar(1, "W"), 2);
  modelcounts = countmodel();
}

}  // namespace wveqtest
