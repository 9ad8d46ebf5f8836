/*
 * Scalar arithmetic only: sigma2term's result reaches crossedloglik only when the caller lists it
 * among logdets.
 */
#include "common/crossed/loglik.h"

#include <cmath>

namespace veq::crossed {

double sigma2term(double N, double dims, double s2) { return (N - dims) * std::log(s2); }

double crossedloglik(double N, std::initializer_list<double> logdets, double Q, double s2) {
  double sum = 0.0;
  for (const double t : logdets) sum += t;
  // Needs s2 above 0.
  sum += Q / s2;
  return -0.5 * sum - 0.5 * N * std::log(kLogLikTwoPi);
}

}  // namespace veq::crossed
