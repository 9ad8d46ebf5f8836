// The cross-classified data sets of tools/zuk2/make_fit_fixtures.R as MDM layouts of the test
// writer, and their reference values (lme4's maximum-likelihood estimates and kin).
#pragma once
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/zuk2mdm.h"

namespace zuk2fit {

// The variable names of the header line of a csv file and its rows of numbers.
inline std::vector<std::vector<double>> readcsv(const std::string& path, std::vector<std::string>* names = nullptr) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::vector<double>> rows;
  std::getline(in, line);
  if (names) {
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) {
      std::string n;
      for (char c : f)
        if (c != '"') n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      names->push_back(n);
    }
  }
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) r.push_back(std::stod(f));
    rows.push_back(r);
  }
  return rows;
}

// Data set name of the fixture folder as an MDM layout with the variables of its csv files; the
// level-1 file holds row, col and the level-1 values, the rows in order.
inline z2test::MdmLayout layout(const std::string& dir, const std::string& name) {
  z2test::MdmLayout m;
  std::vector<std::string> l1, rn, cn;
  const auto rows = readcsv(dir + name + "_rows.csv", &rn), cols = readcsv(dir + name + "_cols.csv", &cn);
  const auto recs = readcsv(dir + name + ".csv", &l1);
  m.l1.assign(l1.begin() + 2, l1.end());
  m.rows = rn;
  m.cols = cn;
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
  for (const auto& r : recs)
    m.blocks[static_cast<size_t>(r[0])].push_back({static_cast<int>(r[1]), std::vector<double>(r.begin() + 2, r.end())});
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
