// The data sets of tools/zuk3/make_fit_fixtures.R and make_pql_fixtures.R as MDM layouts of the
// test writer (level-1 Y, X; row W; column V; cluster Z), and their reference values. Needs only
// the test writer, so that the end-to-end tests can write the same files.
#pragma once
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// lme4's estimates: deviance, sigma2, tau, delta1, delta2, gamma, se (name.ref); with ext
// ".post", the rows' and columns' conditional modes and variances where a fixture has them.
inline std::map<std::string, std::vector<double>> reference(const std::string& name, const std::string& ext = ".ref") {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/zuk3/" + name + ext);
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

}  // namespace z3fit
