// The NOKT2 fit alone on a data set of the benchmark (fit.csv of bench/nokt2/nokt2_time.R: group,
// person, occ, time, W, G, y): the unrestricted model with a random intercept and time slope over
// groups, fitted by estimate() without a listing. Prints the wall time of the fit (reading the
// file not counted) and its processor time, the iterations and the log-likelihood.
//   nokt2fit <fit.csv> [FISHERTYPE]
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "nokt2/estimation/estimate.h"
#include "nokt2/estimation/observer.h"
#include "nokt2/model/estimstate.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nokt2fit <fit.csv> [FISHERTYPE]\n");
    return 2;
  }
  constexpr int kT = 5;
  nokt2::FitModel m;
  nokt2::UnitStore u;
  std::ifstream in(argv[1]);
  std::string line;
  std::getline(in, line);
  long lastperson = -1, lastgroup = -1;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    double group, person, occ, time, w, g, y;
    char c;
    ss >> group >> c >> person >> c >> occ >> c >> time >> c >> w >> c >> g >> c >> y;
    if (static_cast<long>(group) != lastgroup) {
      lastgroup = static_cast<long>(group);
      u.level3values.push_back(g);
    }
    if (static_cast<long>(person) != lastperson) {
      lastperson = static_cast<long>(person);
      u.nrec.push_back(0);
      u.groupof.push_back(static_cast<long>(u.level3values.size()) - 1);
      u.level2values.push_back(w);
    }
    ++u.nrec.back();
    for (int t = 0; t < kT; ++t) u.indicvalues.push_back(t == static_cast<int>(occ) ? 1.0 : 0.0);
    u.level1values.insert(u.level1values.end(), {time, y});
  }
  u.npersons = static_cast<long>(u.nrec.size());
  u.ngroups = static_cast<long>(u.level3values.size());
  u.unitmeans.assign(static_cast<size_t>(u.npersons) * 2, 0.0);
  m.ntime = kT;
  m.nvar1 = 2;
  m.nvar2 = 1;
  m.nvar3 = 1;
  m.occasionnames = {"OCC1", "OCC2", "OCC3", "OCC4", "OCC5"};
  m.level1names = {"INTRCPT1", "TIME", "Y"};
  m.level2names = {"INTRCPT2", "W"};
  m.level3names = {"INTRCPT3", "G"};
  m.occasionflags = {1, 1, 0};
  for (int t = 0; t < kT; ++t) m.occasionvalues.insert(m.occasionvalues.end(), {1.0, double(t), 0.0});
  m.level1means = {0.0, 0.0};
  m.level2means = {0.0};
  m.level3means = {0.0};
  m.level2centring = {0, 0};
  m.level3centring = {0, 0};
  m.outcome = 2;
  m.coefs = {{0, 0, true, {{0, true, {0, 1}}, {1, false, {0}}}}, {1, 0, true, {{0, true, {0}}}}};
  m.numit = 1000;
  m.continuepolicy = 0;
  m.stopval = 1e-6;
  m.fulloutput = 0;
  if (argc > 2) m.fishertype = std::atoi(argv[2]);
  veq::outfile = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  try {
    nokt2::FitObserver quiet;
    nokt2::estimate(m, u, quiet);
  } catch (const veq::FatalExit& e) {
    std::fprintf(stderr, "fit ended with code %d %s\n", e.code, e.text.c_str());
    return 1;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  std::printf("nokt2_fit_wall %.3f\nnokt2_fit_cpu %.3f\nnokt2_iterations %d\nnokt2_loglik %.6f\n", wall, cpu, nokt2::est.iterations,
              nokt2::est.loglik);
  std::printf("nokt2_gammas");
  for (double g : nokt2::est.Gammas) std::printf(" %.6f", g);
  std::printf("\n");
  return 0;
}
