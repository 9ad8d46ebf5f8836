// The lme4 fit of tests/data/zuk3/within_fit.txt (tools/zuk3/make_within_fixtures.R): records of a
// design with rows and columns in clusters (random intercepts of rows, columns and clusters;
// fixed effects of 1, x, w, v, z), the ML estimates, the EB effects and the dense cluster
// sandwich of the fixed effects and the chi-squares of the variance components.
#pragma once
#include <fstream>
#include <string>
#include <vector>

namespace z3within {

struct Record {
  int k = 0, r = 0, c = 0;
  double y = 0, x = 0, w = 0, v = 0, z = 0;
};

struct Fit {
  int N = 0, R = 0, C = 0, K = 0;
  std::vector<Record> recs;
  std::vector<double> gamma, vcov, robust, rowef, colef, clusef, chisq, start;
  double sigma2 = 0, tau = 0, delta1 = 0, delta2 = 0, deviance = 0;
  // The fixed design row of a record.
  static std::vector<double> xrow(const Record& d) { return {1.0, d.x, d.w, d.v, d.z}; }
};

inline Fit loadfit() {
  Fit f;
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/zuk3/within_fit.txt");
  std::string w;
  auto list = [&](std::vector<double>& v, size_t n) {
    v.assign(n, 0.0);
    for (double& x : v) in >> x;
  };
  while (in >> w) {
    if (w == "counts") {
      in >> f.N >> f.R >> f.C >> f.K;
    } else if (w == "rec") {
      Record d;
      in >> d.k >> d.r >> d.c >> d.y >> d.x >> d.w >> d.v >> d.z;
      f.recs.push_back(d);
    } else if (w == "gamma") {
      list(f.gamma, 5);
    } else if (w == "vcov") {
      list(f.vcov, 25);
    } else if (w == "robust") {
      list(f.robust, 25);
    } else if (w == "start") {
      list(f.start, 4);
    } else if (w == "chisq") {
      list(f.chisq, 3);
    } else if (w == "rowef") {
      list(f.rowef, static_cast<size_t>(f.R));
    } else if (w == "colef") {
      list(f.colef, static_cast<size_t>(f.C));
    } else if (w == "clusef") {
      list(f.clusef, static_cast<size_t>(f.K));
    } else if (w == "sigma2") {
      in >> f.sigma2;
    } else if (w == "tau") {
      in >> f.tau;
    } else if (w == "delta1") {
      in >> f.delta1;
    } else if (w == "delta2") {
      in >> f.delta2;
    } else if (w == "deviance") {
      in >> f.deviance;
    }
  }
  return f;
}

}  // namespace z3within
