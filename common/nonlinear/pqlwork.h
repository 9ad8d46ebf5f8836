// Checks and limits of the penalized quasi-likelihood working data that every program applies
// record by record (Bernoulli, binomial and Poisson outcomes); the per-record formulas are in
// common/stats/pqlrules.h.
#pragma once
#include <string>

namespace veq {

// A record of the linear pass with trials (Bernoulli/binomial) or exposure (Poisson) n: the
// outcome y must be >= 0, n > 0 and, with trials, y <= n; otherwise the console message and
// exit 100.
void pqlcountcheck(bool bernoulli, double y, double n);

// Whether an outcome read without trials or exposure can be modelled: 0 <= y <= 1 for a
// Bernoulli outcome, y >= 0 for a count.
bool pqloutcomeok(bool bernoulli, double y);
// "Please check your data." with the outcome's name in the listing, then the exit.
[[noreturn]] void pqloutcomefault(bool bernoulli, const std::string& name);

// "<program> cannot estimate the model you have specified." on the console and in the
// listing, exit 100.
[[noreturn]] void pqlcannotestimate(const char* program);

// A Bernoulli linear predictor eta outside [-bound, bound] is reset to -2 or 2 in the first
// seven macro iterations; later it ends the run (pqlcannotestimate).
double pqlboundeta(double eta, double bound, int macroiter, const char* program);

}  // namespace veq
