// The confidence-interval graph as its dialog asks for it, on a real fit of the two-level example
// by veq2 with its graph file and its level-2 residual file: each unit's interval is its EB (or
// OLS) coefficient of X +/- 1.96 x the square root of the posterior variance the residual file
// holds, whatever the order of the units on the chart.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "../core/fixtures.h"
#include "../demofit.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/datagraphform.h"
#include "wveq/graphs/graphcommand.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/shared.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using CiDialog = Doc;

// The columns of a free-format residual file by the names of its header line.
std::map<std::string, std::vector<double>> columns(const std::string& path) {
  std::ifstream f(path);
  std::string line, cell;
  std::getline(f, line);
  std::vector<std::string> names;
  for (std::stringstream h(line); std::getline(h, cell, ',');) names.push_back(cell);
  std::map<std::string, std::vector<double>> out;
  while (std::getline(f, line)) {
    std::stringstream r(line);
    for (size_t i = 0; i < names.size() && std::getline(r, cell, ','); ++i) out[names[i]].push_back(std::atof(cell.c_str()));
  }
  return out;
}

TEST_F(CiDialog, HalfWidthsAreTheResidualFilesPosteriorSDs) {
  demofit("ci", "RESFIL2:Y\nRESFILTYPE:FREEFORMAT\n");
  const auto r = columns("resfil2.dat");
  ASSERT_EQ(r.at("PVXX").size(), 160u);
  for (int resid : {0, 1}) {
    SCOPED_TRACE(resid ? "OLS" : "EB");
    ASSERT_EQ(prepgraphcommand(cmdgraphci, false), 2590);
    DataGraphForm f = opendatagraph();
    ASSERT_EQ(f.xnames, (std::vector<std::string>{"INTRCPT1", "X"}));
    f.xsel = 1;
    f.groupsel = kAllGroups - kFirstTen;
    f.resid = resid;
    f.sort = resid;  // the OLS intervals sorted by their coefficients
    ASSERT_EQ(datagraphok(f), kDataRedraw);
    EXPECT_TRUE(msgs.empty()) << (msgs.empty() ? "" : msgs[0]);
    ASSERT_EQ(curveset.ncurves, 160);
    double last = -1e300;
    for (int p = 0; p < curveset.ncurves; ++p) {
      const auto& c = curveset.curves[static_cast<size_t>(p)];
      const size_t j = static_cast<size_t>(curveset.curveunit[static_cast<size_t>(p)]);
      const double coef = resid ? r.at("FVX")[j] + r.at("OLX")[j] : r.at("ECX")[j];
      const double h = 1.96 * std::sqrt(r.at("PVXX")[j]);
      EXPECT_NEAR(c[2].y, coef, resid ? 1.01e-6 : 5.1e-7) << j;  // the file's values have six decimals
      EXPECT_NEAR(c[0].y - c[2].y, h, 2e-5) << j;
      EXPECT_NEAR(c[2].y - c[1].y, h, 2e-5) << j;
      if (resid) {
        EXPECT_GE(c[2].y, last);
        last = c[2].y;
      }
    }
  }
}

}  // namespace
