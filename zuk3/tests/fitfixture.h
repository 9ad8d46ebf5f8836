// A ZUK3 fit on a fixture of tests/data/zuk3 (made by tools/zuk3/make_fit_fixtures.R): the MDM
// file of its CSV files, the model of a command file, the fit run with the listing in a file of
// the test's folder, and the reference estimates of lme4.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "zuk3/cmdfile/readcmd.h"
#include "zuk3/driver/entry.h"
#include "zuk3/estimation/estimate.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/mdmheader.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"
#include "zuk3/tests/fitdata.h"
#include "zuk3/tests/zuk3mdm.h"

namespace z3fit {

// The reports a test watches (each left empty reports nothing).
struct TestReports : zuk3::FitReports {
  std::function<void(int, const int*, const double*, double)> outcome;
  std::function<void(int, const int*, const double*, int, long, long, const double*)> varcomp;
  void printoutcome(int type, const int* df, const double* cov, double scale) override {
    if (outcome) outcome(type, df, cov, scale);
  }
  void printvarcomp(int entry, const int* fixedcounts, const double* chisq, int q, long units, long extra,
                    const double* matrix) override {
    if (varcomp) varcomp(entry, fixedcounts, chisq, q, units, extra, matrix);
  }
};
inline TestReports testreports;

// Called after the test's reports are cleared, before the fit (a test sets what it watches).
inline std::function<void()> beforefit;

struct FitRun {
  int code = -1;
  std::string listing, console;
  zuk3::FitResult result;  // what the engine returned
};

// Fits the model of cmd to the MDM file of layout with engine (the fixed effects and matrices
// stay in zuk3::est).
inline FitRun fit(const z3test::MdmLayout& m, const std::string& cmd,
                  zuk3::FitResult (*engine)(zuk3::FitReports&) = zuk3::estfull) {
  FitRun r;
  z3test::writefile("z3fit.mdm", z3test::mdmbytes(m));
  z3test::writefile("z3fit.cmd", cmd);
  zuk3::registerexit();
  veq::initrun();
  veq::htmlmode = 0;
  zuk3::runfiles = zuk3::RunFiles{};
  zuk3::mdm = zuk3::MdmHeader{};
  zuk3::flags = zuk3::RunFlags{};
  zuk3::runfiles.mdmname = "z3fit.mdm";
  zuk3::runfiles.cmdname = "z3fit.cmd";
  testreports = TestReports{};
  if (beforefit) beforefit();
  std::FILE* listing = std::fopen("z3fit.lst", "w");
  testing::internal::CaptureStdout();
  r.code = veqtest::fatalcode([&] {
    zuk3::runfiles.mdmfile = std::fopen("z3fit.mdm", "rb");
    zuk3::readmdmheader(zuk3::runfiles.mdmfile, zuk3::runfiles.mdmname);
    zuk3::readcmdfile();
    zuk3::countmodelterms();
    zuk3::setsymbols();
    // As the driver sets them before the engine.
    if (zuk3::options.macroit && zuk3::options.nonlinkind) zuk3::flags.pqlflag = 1;
    zuk3::flags.weighting = zuk3::options.l1weightvar || zuk3::options.rowweightvar || zuk3::options.clusweightvar;
    veq::outfile = listing;
    zuk3::resetestimation();
    r.result = engine(testreports);
  });
  r.console = testing::internal::GetCapturedStdout();
  veq::outfile = nullptr;
  std::fclose(listing);
  if (zuk3::runfiles.mdmfile) std::fclose(zuk3::runfiles.mdmfile);
  zuk3::runfiles.mdmfile = nullptr;
  std::ifstream in("z3fit.lst");
  std::stringstream s;
  s << in.rdbuf();
  r.listing = s.str();
  for (const char* f : {"z3fit.mdm", "z3fit.cmd", "z3fit.lst"}) std::remove(f);
  return r;
}

}  // namespace z3fit
