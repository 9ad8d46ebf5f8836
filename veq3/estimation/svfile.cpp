/*
 * Moves starting values between est and the file named in settings, sizing the vectors before both
 * directions describe the tau blocks the same way.
 */
#include "veq3/estimation/svfile.h"

#include <vector>

#include "common/io/startvalsfile.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/modelspec.h"

namespace veq3 {

namespace {

// The two tau blocks of VEQ3, compared on the whole of their header words.
std::vector<veq::StartValsBlock> taublocks() {
  // The entries hold raw pointers into est, so they must be built after the vectors are sized; a
  // later reallocation would leave them dangling.
  return {{"#TAUPI", 6, "Tau(pi) values must be preceded with a line #TAUPI\n", terms.P, est.taupi.data()},
          {"#TAUBETA", 8, "Tau(beta) values must be preceded with a line #TAUBETA\n", terms.Q, est.taubeta.data()}};
}

}  // namespace

void readstartvals() {
  est.taupi.assign(static_cast<size_t>(terms.P) * terms.P, 0.0);
  est.taubeta.assign(static_cast<size_t>(terms.Q) * terms.Q, 0.0);
  est.gammas.resize(static_cast<size_t>(terms.F), 0.0);
  veq::readstartvalsfile(settings.startvalsname, &est.sigma2, taublocks(), est.gammas.data(), terms.F);
}

void writestartvals(double sigma2) {
  // Here resize keeps the current estimates, where the assign in readstartvals clears them.
  est.taupi.resize(static_cast<size_t>(terms.P) * terms.P, 0.0);
  est.taubeta.resize(static_cast<size_t>(terms.Q) * terms.Q, 0.0);
  veq::writestartvalsfile(settings.startvalsname, sigma2, taublocks(), est.gammas.data(), terms.F);
}

}  // namespace veq3
