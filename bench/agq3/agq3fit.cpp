// The three-level quadrature engine on a benchmark data set (made by agq3_data.R): random
// intercepts at levels 2 and 3 of a Bernoulli outcome, fixed effects intercept, x and w. The
// rules are first centred on the posterior moments at the starting values (what the last PQL pass
// hands over in a run), then the engine iterates to convergence.
// usage: bench_agq3fit <data.csv> [points]
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/report/output.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/nonlinear/agq.h"

using namespace veq3;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_agq3fit <data.csv> [points]\n");
    return 2;
  }
  const int points = argc > 2 ? std::atoi(argv[2]) : 10;
  NlMemorySource src;
  NlDims d;
  d.P = 1;
  d.Q = 1;
  d.F = 3;
  d.kind = 1;
  std::ifstream in(argv[1]);
  std::string line;
  std::getline(in, line);
  long last3 = -1, last2 = -1;
  while (std::getline(in, line)) {
    for (char& c : line)
      if (c == ',') c = ' ';
    std::istringstream ls(line);
    long l3, l2;
    double y, m, x, w;
    ls >> l3 >> l2 >> y >> m >> x >> w;
    if (l3 != last3) {
      src.units.emplace_back();
      last3 = l3;
      last2 = -1;
    }
    if (l2 != last2) {
      src.units.back().l2.emplace_back();
      last2 = l2;
    }
    NlLevel2Unit& u = src.units.back().l2.back();
    ++u.n;
    u.y.push_back(y);
    u.X.insert(u.X.end(), {1.0, x, w});
    u.Z2.push_back(1.0);
    u.Z3.push_back(1.0);
  }
  resetrunstate();
  settings.agqpoints = points;
  settings.agqit = 100;
  settings.agqderivlevel = 2;
  NlParams p;
  p.gamma = {0.0, 0.0, 0.0};
  p.taupi = {0.5};
  p.taubeta = {0.5};
  const NlCounts n = nlcounts(src);
  const auto t0 = std::chrono::steady_clock::now();
  AgqCentres c;
  c.umean.assign(n.K, 0.0);
  c.ucov.assign(n.K, p.taubeta[0]);
  c.rmean.assign(n.J, 0.0);
  c.rcov.assign(n.J, p.taupi[0]);
  AgqRules rules;
  agqrules(points, d, rules);
  AgqEvalOut ev;
  for (int i = 0; i < 3; ++i) {
    agqevalpass(src, d, p, c, rules, 2, ev);
    c = ev.next;
  }
  const auto t1 = std::chrono::steady_clock::now();
  double ll = 0.0;
  AgqResult r;
  const int got = agq(src, d, p, c, NlReportLayout{}, &ll, &r);
  const auto t2 = std::chrono::steady_clock::now();
  const double lnconst = n.N * std::log(kAgqTwoPi) / 2.0;
  std::printf("veq3 AGQ %d points: %.2f s (centring %.2f s, %d iterations)  tau(pi) %.5f  tau(beta) %.5f  gamma %.5f %.5f %.5f  loglik %.4f  result %d\n",
              points, std::chrono::duration<double>(t2 - t0).count(), std::chrono::duration<double>(t1 - t0).count(),
              r.iterations, p.taupi[0], p.taubeta[0], p.gamma[0], p.gamma[1], p.gamma[2], ll + lnconst, got);
  return got ? 0 : 1;
}
