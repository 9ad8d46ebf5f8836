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
#include "zuk3/tests/zuk3mdm.h"

namespace z3fit {

inline std::vector<std::vector<double>> readcsv(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<double>> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) r.push_back(std::stod(cell));
    rows.push_back(r);
  }
  return rows;
}

// The MDM layout of fixture name: level-1 Y, X; row W; column V; cluster Z.
inline z3test::MdmLayout layout(const std::string& name) {
  const std::string d = std::string(VEQ_TEST_DATA) + "/zuk3/" + name;
  z3test::MdmLayout m;
  m.l1 = {"Y", "X"};
  m.rows = {"W"};
  m.cols = {"V"};
  m.clus = {"Z"};
  m.colids.clear();
  m.colclus.clear();
  m.coldata.clear();
  m.clusids.clear();
  m.clusdata.clear();
  m.rowids.clear();
  m.rowdata.clear();
  m.blocks.clear();
  for (const auto& r : readcsv(d + "_rows.csv")) {
    m.rowids.push_back(r[0]);
    m.rowdata.push_back({r[1]});
  }
  for (const auto& c : readcsv(d + "_cols.csv")) {
    m.colids.push_back(c[0]);
    m.colclus.push_back(c[1]);
    m.coldata.push_back({c[2]});
  }
  for (const auto& k : readcsv(d + "_clus.csv")) {
    m.clusids.push_back(k[0]);
    m.clusdata.push_back({k[1]});
  }
  m.blocks.resize(m.rowids.size());
  for (const auto& rec : readcsv(d + ".csv")) {
    // row, col, clus, y, x
    m.blocks[static_cast<size_t>(rec[0]) - 1].push_back(
        {static_cast<int>(rec[1]) - 1, static_cast<int>(rec[2]) - 1, {rec[3], rec[4]}});
  }
  m.designflag = 0;
  // The grand means of every variable: over the records, the rows, the columns, the clusters.
  auto mean = [](const auto& units, auto value) {
    double s = 0.0;
    for (const auto& u : units) s += value(u);
    return units.empty() ? 0.0 : s / static_cast<double>(units.size());
  };
  std::vector<z3test::Record> all;
  for (const auto& b : m.blocks) all.insert(all.end(), b.begin(), b.end());
  m.means = {mean(all, [](const z3test::Record& r) { return r.values[0]; }),
             mean(all, [](const z3test::Record& r) { return r.values[1]; }),
             mean(m.rowdata, [](const std::vector<double>& v) { return v[0]; }),
             mean(m.coldata, [](const std::vector<double>& v) { return v[0]; }),
             mean(m.clusdata, [](const std::vector<double>& v) { return v[0]; })};
  return m;
}

// lme4's estimates: deviance, sigma2, tau, delta1, delta2, gamma, se.
inline std::map<std::string, std::vector<double>> reference(const std::string& name) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/zuk3/" + name + ".ref");
  std::map<std::string, std::vector<double>> ref;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string key;
    s >> key;
    double v;
    while (s >> v) ref[key].push_back(v);
  }
  return ref;
}

// Called after the report hooks are cleared, before the fit (a test installs its own hooks).
inline std::function<void()> beforefit;

struct FitRun {
  int code = -1;
  std::string listing, console;
};

// Fits the model of cmd to the MDM file of layout (the fixed effects and matrices stay in
// zuk3::est).
inline FitRun fit(const z3test::MdmLayout& m, const std::string& cmd) {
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
  zuk3::fitreports = zuk3::FitReports{};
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
    zuk3::estfull();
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
