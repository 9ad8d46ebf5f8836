// Test helper of the VEQ3 estimation: an MDM file made from a fixture CSV (columns l3, l2, y,
// x, w2, z3) with the layout writer, the model filled directly into settings and model, and a
// run of the fit (fitmodel) with the listing captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "veq3/model/notation.h"
#include "veq3/model/estimstate.h"
#include "veq3/driver/fitrun.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"

namespace veq3test {

using namespace veq3;

// One model on one data set: level-1 variables Y (outcome) and X, level-2 W2, level-3 Z3.
struct Case {
  std::string name;
  bool slope = true;                    // X in the level-1 model
  int xrandom = 0;                      // X's coefficient random at level 2
  std::vector<int> l2int, l2x;          // level-2 predictors of the two equations
  std::vector<std::vector<int>> l3;     // level-3 predictors of each level-2 term
  std::vector<int> l2fixed;             // per level-2 term
  std::vector<int> gammaorder;          // R's position of each fixed effect
  int l1cent = 0, l2cent = 0, l3cent = 0;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline std::vector<Case> allcases() {
  return {
      {"v3_ri", true, 0, {0}, {0}, {{0, 1}, {0}}, {0, 1}, {0, 2, 1}},
      {"v3_rs", true, 1, {0, 1}, {0, 1}, {{0, 1}, {0}, {0}, {0}}, {0, 1, 1, 1}, {0, 3, 2, 1, 4}},
      {"v3_l3slope", true, 0, {0, 1}, {0}, {{0}, {0}, {0}}, {0, 1, 0}, {0, 2, 1}},
      {"v3_oxide", false, 0, {0}, {}, {{0}}, {0}, {0}},
      {"v3_centred", true, 1, {0, 1}, {0, 1}, {{0, 1}, {0}, {0}, {0}}, {0, 1, 1, 1}, {0, 3, 2, 1, 4}, 1, 1, 2},
      {"v3_grand", true, 1, {0, 1}, {0, 1}, {{0, 1}, {0}, {0}, {0}}, {0, 1, 1, 1}, {0, 3, 2, 1, 4}, 2, 2, 0},
  };
}

inline std::string datapath(const std::string& f) { return std::string(VEQ_TEST_DATA) + "/veq3/" + f; }

inline std::map<std::string, std::vector<double>> readref(const std::string& name) {
  std::map<std::string, std::vector<double>> m;
  std::ifstream in(datapath(name + ".ref"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string tag;
    is >> tag;
    double v;
    while (is >> v) m[tag].push_back(v);
  }
  return m;
}

struct Row {
  double l3, l2, y, x, w2, z3;
};

inline std::vector<Row> readcsv(const std::string& name) {
  std::vector<Row> rows;
  std::ifstream in(datapath(name + ".csv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    for (char& ch : line)
      if (ch == ',') ch = ' ';
    std::istringstream is(line);
    Row r{};
    is >> r.l3 >> r.l2 >> r.y >> r.x >> r.w2 >> r.z3;
    rows.push_back(r);
  }
  return rows;
}

// Writes the MDM file of the rows into a temporary stream and reads its header back.
inline void makemdm(const std::vector<Row>& rows) {
  if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
  resetrunstate();
  std::vector<size_t> starts;
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || rows[i].l2 != rows[i - 1].l2) starts.push_back(i);
  std::vector<size_t> l3starts;
  for (size_t i : starts)
    if (l3starts.empty() || rows[i].l3 != rows[l3starts.back()].l3) l3starts.push_back(i);
  int maxn = 0;
  for (size_t s = 0; s < starts.size(); ++s) {
    const size_t e = s + 1 < starts.size() ? starts[s + 1] : rows.size();
    maxn = std::max(maxn, static_cast<int>(e - starts[s]));
  }
  counts = LevelCounts{2, 1, 1, static_cast<int>(rows.size()), static_cast<int>(starts.size()),
                       static_cast<int>(l3starts.size())};
  mdm.mdmtype = 0;
  mdm.rawdatatype = 8;
  mdm.numericids = 1;
  mdm.maxunitsize = maxn;
  mdm.names[0] = {veq::makename("INTRCPT1"), veq::makename("Y"), veq::makename("X")};
  mdm.names[1] = {veq::makename("INTRCPT2"), veq::makename("W2")};
  mdm.names[2] = {veq::makename("INTRCPT3"), veq::makename("Z3")};
  double my = 0, mx = 0, mw = 0, mz = 0;
  for (const Row& r : rows) {
    my += r.y;
    mx += r.x;
  }
  for (size_t i : starts) mw += rows[i].w2;
  for (size_t i : l3starts) {
    mz += rows[i].z3;
    mdm.l3idnum.push_back(rows[i].l3);
    mdm.l3data.push_back(rows[i].z3);
  }
  mdm.grandmeans[0] = {my / rows.size(), mx / rows.size()};
  mdm.grandmeans[1] = {mw / starts.size()};
  mdm.grandmeans[2] = {mz / l3starts.size()};
  std::FILE* fp = std::tmpfile();
  writemdmheader(fp);
  for (size_t s = 0; s < starts.size(); ++s) {
    const size_t b = starts[s], e = s + 1 < starts.size() ? starts[s + 1] : rows.size();
    std::vector<double> rec;
    double means[2] = {0, 0};
    for (size_t i = b; i < e; ++i) {
      rec.push_back(rows[i].y);
      rec.push_back(rows[i].x);
      means[0] += rows[i].y;
      means[1] += rows[i].x;
    }
    means[0] /= static_cast<double>(e - b);
    means[1] /= static_cast<double>(e - b);
    UnitId id3, id2;
    id3.num = rows[b].l3;
    id2.num = rows[b].l2;
    writeunitblock(fp, 2, static_cast<int>(e - b), means, rec.data(), id3, id2, 1, &rows[b].w2);
  }
  std::fflush(fp);
  runfiles.mdmfile = fp;
  runfiles.mdmname = "test.mdm";
  readmdmheaderfrom(fp, runfiles.mdmname);
}

// Data and model of a case; settings at their defaults with a tight convergence criterion.
inline void setupmodel(const Case& c) {
  allocmodelarrays(2, 1, 1);
  resetrunsettings();
  settings.numit = 2000;
  settings.stopmicro = 1e-10;
  settings.itpolicy = 0;
  model.outcome = 1;
  model.sel(0, 0) = 1;
  model.sel(0, 1) = -1;
  model.sel(0, 2) = c.slope ? 1 : 0;
  model.l1cent[2] = c.l1cent;
  model.l2cent[1] = c.l2cent;
  model.l3cent[1] = c.l3cent;
  model.fixed1(0, 0) = 0;
  if (c.slope) model.fixed1(0, 1) = c.xrandom ? 0 : 1;
  for (size_t t = 0; t < c.l2int.size(); ++t) model.pred2(0, 0, static_cast<int>(t)) = c.l2int[t];
  for (size_t t = 0; t < c.l2x.size(); ++t) model.pred2(0, 1, static_cast<int>(t)) = c.l2x[t];
  int ng = 0;
  for (size_t q = 0; q < c.l3.size(); ++q) {
    for (size_t t = 0; t < c.l3[q].size(); ++t) model.pred3(0, static_cast<int>(q), static_cast<int>(t)) = c.l3[q][t];
    model.fixed2(0, static_cast<int>(q)) = c.l2fixed[q];
    ng += static_cast<int>(c.l3[q].size());
  }
  model.ngamma = ng;
}

inline void setupcase(const Case& c) {
  makemdm(readcsv(c.name));
  setupmodel(c);
  // The driver centres the level-3 table in memory around its grand mean.
  if (c.l3cent != 0)
    for (double& z : mdm.l3data) z -= mdm.grandmeans[2][0];
}

// Runs the fit with a text listing (or HTML with html set); the listing or, when the run
// ends through fatalexit, the listing so far. code receives the exit code (-1 when none).
inline std::string runestimate(int html = 0, int* code = nullptr) {
  resetestimation();
  std::FILE* lis = std::tmpfile();
  veq::outfile = lis;
  veq::outname = html ? "out.html" : "out.lis";
  veq::htmlmode = html;
  setsymbols();
  int rc = -1;
  try {
    fitmodel();
  } catch (const veq::FatalExit& e) {
    rc = e.code;
  }
  if (code) *code = rc;
  std::fflush(lis);
  long n = std::ftell(lis);
  std::rewind(lis);
  std::string text(static_cast<size_t>(n), '\0');
  if (n > 0 && std::fread(text.data(), 1, text.size(), lis) != text.size()) text.clear();
  std::fclose(lis);
  veq::outfile = nullptr;
  return text;
}

}  // namespace veq3test
