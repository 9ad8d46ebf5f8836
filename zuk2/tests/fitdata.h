// The cross-classified data sets of tools/zuk2/make_fit_fixtures.R as MDM layouts of the test
// writer, and their reference values (lme4's maximum-likelihood estimates and kin).
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/zuk2mdm.h"

namespace zuk2fit {

inline std::vector<std::vector<double>> readcsv(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::vector<double>> rows;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) r.push_back(std::stod(f));
    rows.push_back(r);
  }
  return rows;
}

// Data set name of the fixture folder as an MDM layout: level-1 Y, X1; row W1; column Z1. The
// level-1 file holds row, col, y, x1 with the rows in order.
inline z2test::MdmLayout layout(const std::string& dir, const std::string& name) {
  z2test::MdmLayout m;
  m.l1 = {"Y", "X1"};
  m.rows = {"W1"};
  m.cols = {"Z1"};
  const auto rows = readcsv(dir + name + "_rows.csv"), cols = readcsv(dir + name + "_cols.csv");
  m.rowids.clear();
  m.rowdata.clear();
  for (size_t k = 0; k < rows.size(); ++k) {
    m.rowids.push_back(static_cast<double>(k + 1));
    m.rowdata.push_back(rows[k]);
  }
  m.colids.clear();
  m.coldata.clear();
  for (size_t k = 0; k < cols.size(); ++k) {
    m.colids.push_back(static_cast<double>(k + 101));
    m.coldata.push_back(cols[k]);
  }
  m.blocks.assign(rows.size(), {});
  for (const auto& r : readcsv(dir + name + ".csv"))
    m.blocks[static_cast<size_t>(r[0])].push_back({static_cast<int>(r[1]), {r[2], r[3]}});
  return m;
}

inline std::map<std::string, double> readref(const std::string& path) {
  std::map<std::string, double> m;
  std::ifstream in(path);
  std::string k;
  double v = 0;
  while (in >> k >> v) m[k] = v;
  return m;
}

// The model of the references: random row intercept and X1 slope, random column intercept.
inline const char* const kSlopeModel =
    "NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+W1+Z1+RANDOMB+RANDOMC\nROWCOL:X1=THETA+RANDOMB\n";

}  // namespace zuk2fit
