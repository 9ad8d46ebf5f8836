// Derivatives of the logistic cumulant b(eta) = ln(1 + e^eta) that the Laplace approximations of
// Bernoulli models expand in: all of them follow from mu = b' and w = b''.
#pragma once

namespace veq {

struct LogitCumulants {
  double mu = 0.0;  // 1 / (1 + e^-eta)
  double w = 0.0;   // mu (1 - mu)
  double b3 = 0.0, b4 = 0.0, b5 = 0.0, b6 = 0.0, b7 = 0.0;
};

// b3 = w(1 - 2mu), b4 = w(1 - 6w), b5 = b3(1 - 12w), b6 = b4(1 - 12w) - 12 b3^2,
// b7 = b5(1 - 12w) - 36 b3 b4.
LogitCumulants logitcumulants(double eta);

}  // namespace veq
