/*
 * Turns an outcome family's kind into its link, category number and log-likelihood per record, and
 * looks a kind up in a program's code table. The member functions here read kind alone, so the
 * clamps have no effect on them.
 */
#include "common/stats/family.h"

#include <cmath>

#include "common/stats/distrib.h"

namespace veq {

LinkKind OutcomeFamily::link() const {
  switch (kind) {
    case FamilyKind::bernoulli:
    case FamilyKind::binomial: return LinkKind::logit;
    case FamilyKind::poisson:
    case FamilyKind::poissonexposure: return LinkKind::log;
    case FamilyKind::multinomial: return LinkKind::multilogit;
    case FamilyKind::ordinal:
    case FamilyKind::qorva: return LinkKind::cumlogit;
    case FamilyKind::normal: break;
  }
  return LinkKind::identity;
}

// The numbers of the category kit's enum (multinomial 0, ordinal 1, QORVA 2), kept without its
// header so that the family needs nothing beyond the distributions.
int OutcomeFamily::catkind() const {
  if (kind == FamilyKind::ordinal) return 1;
  if (kind == FamilyKind::qorva) return 2;
  return 0;
}

// The binomial test must precede logit(), which is true for binomial too and would lose ln C(n,
// y). Normal and the categorical kinds give 0. The logit kinds need 0 < mu < 1: y = 0 with mu = 0
// yields 0 * -inf, which is NaN.
double OutcomeFamily::loglik(double y, double mu, double n) const {
  if (kind == FamilyKind::binomial)
    return y * std::log(mu) + (n - y) * std::log(1.0 - mu) + std::lgamma(n + 1.0) - std::lgamma(y + 1.0) -
           std::lgamma(n - y + 1.0);
  if (logit()) return y * std::log(mu) + (1.0 - y) * std::log(1.0 - mu);
  if (!count()) return 0.0;
  const double m = kind == FamilyKind::poissonexposure ? n * mu : mu;
  return y * std::log(m) - m - logfactorial(y);
}

// The first match wins, so a line with a specific multiplier or sub must stand before a -1 line
// that also accepts it.
FamilyKind familykind(const FamilyCode* table, std::size_t n, int code, int multiplier, int sub) {
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].code == code && (table[i].multiplier < 0 || table[i].multiplier == multiplier) &&
        (table[i].sub < 0 || table[i].sub == sub))
      return table[i].kind;
  return FamilyKind::normal;
}

}  // namespace veq
