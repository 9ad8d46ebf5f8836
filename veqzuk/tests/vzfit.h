// Fits of VEQZUK models to the simulated records of tools/veqzuk/*.R in the unit tests: the
// records as an MDM layout, one fit with its listing and console, the estimates the first
// iteration starts from and the matrices the listing receives.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "veqzuk/estimation/estimate.h"
#include "veqzuk/estimation/fitreports.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/tests/buildview.h"
#include "veqzuk/tests/vzunit.h"

namespace vzfit {

// The reports a test watches (each left empty reports nothing).
struct TestReports : veqzuk::FitReports {
  std::function<void(int, int, int, int, const double*)> newtau;
  std::function<void(int, const int*, int, double, const double*, const double*)> outcome;
  std::function<void(int)> begins;
  void printnewtau(int which, int isnew, int isstart, int q, const double* m) override {
    if (newtau) newtau(which, isnew, isstart, q, m);
  }
  void printoutcome(int p, const int* df, int kind, double sigma2, const double* cov, const double* gammas) override {
    if (outcome) outcome(p, df, kind, sigma2, cov, gammas);
  }
  void iterationbegins(int t) override {
    if (begins) begins(t);
  }
};
inline TestReports testreports;

// Records "unit row col y x w" (tools/veqzuk/*.R) as an MDM layout with the outcome mean ybar
// (below -1e300: the mean of the records).
inline vztest::MdmLayout lineardata(double ybar = 1.0, const char* file = "linear.dat") {
  vztest::MdmLayout m;
  m.l1 = {"Y", "X1"};
  m.l2 = {"SES"};
  m.rows = {"R1"};
  m.cols = {"C1"};
  m.units.clear();
  m.grandmeans = {ybar, 0.0, 0.0, 0.0, 0.0};
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veqzuk/" + file);
  int unit, row, col, last = -1, maxrow = 0, maxcol = 0;
  double sum = 0.0, count = 0.0;
  double y, x, w;
  while (in >> unit >> row >> col >> y >> x >> w) {
    if (unit != last) {
      m.units.push_back({row, col, {}, static_cast<double>(unit), {w}});
      last = unit;
    }
    m.units.back().records.push_back({y, x});
    sum += y, count += 1.0;
    maxrow = std::max(maxrow, row);
    maxcol = std::max(maxcol, col);
  }
  m.rowids.clear();
  m.rowdata.clear();
  for (int r = 0; r <= maxrow; ++r) m.rowids.push_back(r + 1), m.rowdata.push_back({0.0});
  m.colids.clear();
  m.coldata.clear();
  for (int c = 0; c <= maxcol; ++c) m.colids.push_back(c + 1), m.coldata.push_back({0.0});
  if (ybar < -1e300) m.grandmeans[0] = sum / count;
  return m;
}

// The layout with one more level-1 variable (after the others) whose value in record i (records
// in file order, from 0) is value(i).
template <class F>
inline vztest::MdmLayout addlevel1(vztest::MdmLayout m, const std::string& name, F value) {
  m.grandmeans.insert(m.grandmeans.begin() + static_cast<long>(m.l1.size()), 0.0);
  m.l1.push_back(name);
  size_t i = 0;
  for (auto& u : m.units)
    for (auto& r : u.records) r.push_back(value(i++));
  return m;
}

// The estimates as the first iteration finds them: the starting values.
inline veqzuk::EstimationState start;
// The matrices the listing receives: which, isnew and the values, in order.
struct Printed {
  int which, isnew;
  std::vector<double> m;
};
inline std::vector<Printed> printed;

struct FitRun {
  vzunit::Result r;
  std::string listing;
  veqzuk::FitResult result;  // what the fit returned
};

// Fits the layout with the command file (and console input); start and printed are filled.
// setup runs after the command file was read (what only the dialogue sets).
inline FitRun fit(const vztest::MdmLayout& layout, const std::string& cmd, const std::string& console = "",
                  const std::function<void()>& setup = {}) {
  FitRun run;
  EXPECT_EQ(vzunit::loadheader(layout).code, -1);
  const std::string path = "vzstart.mdm";
  vztest::writefile(path, vztest::mdmbytes(layout));
  EXPECT_EQ(vzunit::readtext(cmd).code, -1);
  if (setup) setup();
  veqzuk::runfiles.mdmfile = std::fopen(path.c_str(), "rb");
  veq::outfile = std::tmpfile();
  veqzuk::resetestimation();
  start = {};
  printed.clear();
  testreports.newtau = [](int which, int isnew, int, int q, const double* m) {
    printed.push_back({which, isnew, std::vector<double>(m, m + q * q)});
  };
  if (!testreports.begins)
    testreports.begins = [](int t) {
      if (t == 1) start = veqzuk::est;
    };
  {
    vzbuild::ConsoleInput in(console);
    run.r = vzunit::capture([&run] { run.result = veqzuk::estimate(testreports); });
  }
  testreports.newtau = nullptr;
  testreports.begins = nullptr;
  std::fflush(veq::outfile);
  std::rewind(veq::outfile);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, veq::outfile)) > 0) run.listing.append(buf, n);
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
  std::fclose(veqzuk::runfiles.mdmfile);
  std::remove(path.c_str());
  return run;
}

}  // namespace vzfit
