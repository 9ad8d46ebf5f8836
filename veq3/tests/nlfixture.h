// Readers of the non-linear engine fixtures: the data of tools/veq3/veq3_agq_fixtures.R as the engines'
// unit store, and its reference values.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "veq3/nonlinear/agqinteg.h"
#include "veq3/nonlinear/nldata.h"

namespace nltest {

// The reference file: one named vector per line ("# ..." lines skipped).
inline std::map<std::string, std::vector<double>> readref(const std::string& name) {
  std::map<std::string, std::vector<double>> out;
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq3/" + name);
  EXPECT_TRUE(in) << name;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    double v;
    while (ls >> v) out[key].push_back(v);
  }
  return out;
}

// Data columns l3,l2,y,m,x,w in unit order. Random intercepts: X = (1, x, w), Z2 = Z3 = (1).
// Random slope: X = (1, x), Z2 = (1, x), Z3 = (1). counts: keep m as trials or exposure.
inline veq3::NlMemorySource readdata(const std::string& name, bool slope, bool counts, veq3::NlDims& d) {
  veq3::NlMemorySource src;
  d.P = slope ? 2 : 1;
  d.Q = 1;
  d.F = slope ? 2 : 3;
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq3/" + name);
  EXPECT_TRUE(in) << name;
  std::string line;
  std::getline(in, line);
  long last3 = -1, last2 = -1;
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream ls(line);
    long l3, l2;
    double y, m, x, w;
    ls >> l3 >> l2 >> y >> m >> x >> w;
    if (l3 != last3) {
      src.units.emplace_back();
      last3 = l3;
      last2 = -1;
    }
    auto& k = src.units.back();
    if (l2 != last2) {
      k.l2.emplace_back();
      last2 = l2;
    }
    auto& j = k.l2.back();
    ++j.n;
    j.y.push_back(y);
    if (counts) j.m.push_back(m);
    j.X.push_back(1.0);
    j.X.push_back(x);
    if (!slope) j.X.push_back(w);
    j.Z2.push_back(1.0);
    if (slope) j.Z2.push_back(x);
    j.Z3.push_back(1.0);
  }
  return src;
}

// theta (packed TauPi, packed TauBeta, gammas) as parameters.
inline veq3::NlParams params(const veq3::NlDims& d, const std::vector<double>& th) {
  veq3::NlParams p;
  p.taupi.assign(static_cast<size_t>(d.P) * d.P, 0.0);
  p.taubeta.assign(static_cast<size_t>(d.Q) * d.Q, 0.0);
  int e = 0;
  for (int a = 0; a < d.P; ++a)
    for (int b = 0; b <= a; ++b, ++e) p.taupi[a + b * d.P] = p.taupi[b + a * d.P] = th[e];
  for (int a = 0; a < d.Q; ++a)
    for (int b = 0; b <= a; ++b, ++e) p.taubeta[a + b * d.Q] = p.taubeta[b + a * d.Q] = th[e];
  p.gamma.assign(th.begin() + e, th.end());
  return p;
}

inline std::vector<double> theta(const veq3::NlDims& d, const veq3::NlParams& p) {
  std::vector<double> th;
  for (int a = 0; a < d.P; ++a)
    for (int b = 0; b <= a; ++b) th.push_back(p.taupi[a + b * d.P]);
  for (int a = 0; a < d.Q; ++a)
    for (int b = 0; b <= a; ++b) th.push_back(p.taubeta[a + b * d.Q]);
  th.insert(th.end(), p.gamma.begin(), p.gamma.end());
  return th;
}

// Centres at the prior: means 0, covariances the tau matrices.
inline veq3::AgqCentres priorcentres(veq3::NlUnitSource& src, const veq3::NlDims& d, const veq3::NlParams& p) {
  const veq3::NlCounts n = veq3::nlcounts(src);
  veq3::AgqCentres c;
  c.umean.assign(static_cast<size_t>(n.K) * d.Q, 0.0);
  c.rmean.assign(static_cast<size_t>(n.J) * d.P, 0.0);
  for (long k = 0; k < n.K; ++k) c.ucov.insert(c.ucov.end(), p.taubeta.begin(), p.taubeta.end());
  for (long j = 0; j < n.J; ++j) c.rcov.insert(c.rcov.end(), p.taupi.begin(), p.taupi.end());
  return c;
}

}  // namespace nltest
