// The small repeated-measures data set the fit tests share (tests/data/nokt/fit.csv, made by
// tools/nokt/fitfixtures.R) and its model: level-1 slots 1 TIME, 2 X, 3 Y; level-2 slot 1 W;
// occasions 0..3 with TIME = occasion; Y = pi0 + pi1 TIME + pi2 X; pi0 = b00 + b01 W + r0;
// pi1 = b10 + r1; pi2 = b20. Each test sets its own iteration limits and labels.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "nokt/model/estimstate.h"

namespace nkfit {

constexpr int kT = 4;

inline void loadfitdata(nokt::FitModel& m, nokt::UnitStore& u) {
  std::ifstream in(VEQ_TEST_DATA "/nokt/fit.csv");
  std::string line;
  std::getline(in, line);
  int last = -1;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    double person, occ, time, x, w, y;
    char c;
    ss >> person >> c >> occ >> c >> time >> c >> x >> c >> w >> c >> y;
    if (static_cast<int>(person) != last) {
      last = static_cast<int>(person);
      u.nrec.push_back(0);
      u.level2values.push_back(w);
    }
    ++u.nrec.back();
    for (int t = 0; t < kT; ++t) u.indicvalues.push_back(t == static_cast<int>(occ) ? 1.0 : 0.0);
    u.level1values.insert(u.level1values.end(), {time, x, y});
  }
  u.npersons = static_cast<long>(u.nrec.size());
  u.unitmeans.assign(static_cast<size_t>(u.npersons) * 3, 0.0);
  m.ntime = kT;
  m.nvar1 = 3;
  m.nvar2 = 1;
  m.occasionnames = {"OCC1", "OCC2", "OCC3", "OCC4"};
  m.level1names = {"INTRCPT1", "TIME", "X", "Y"};
  m.level2names = {"INTRCPT2", "W"};
  m.occasionflags = {1, 1, 0, 0};
  for (int t = 0; t < kT; ++t) m.occasionvalues.insert(m.occasionvalues.end(), {1.0, double(t), 0.0, 0.0});
  m.level1means = {0.0, 0.0, 0.0};
  m.level2means = {0.0};
  m.level2centring = {0, 0};
  m.outcome = 3;
  m.coefs = {{0, 0, true, {0, 1}}, {1, 0, true, {0}}, {2, 0, false, {0}}};
}

}  // namespace nkfit
