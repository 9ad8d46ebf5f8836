// The outcome family of a model: the distribution of the level-1 outcome and its link, kept apart
// from the random-effects structure and from the estimation engines. Every program maps its own
// encoding of the outcome (a command-file keyword, a header value) to one of these through a
// table of FamilyCode lines; the working data of the penalized quasi-likelihood macro iterations
// and the branch sites of the engines ask the family, not the encoding.
#pragma once
#include <cmath>
#include <cstddef>

namespace veq {

enum class FamilyKind : int {
  normal,           // linear model, identity link
  bernoulli,        // 0/1 outcome, logit link
  binomial,         // count of successes out of n trials (a level-1 variable), logit link
  poisson,          // count with constant exposure, log link
  poissonexposure,  // count with a variable exposure n (a level-1 variable), log link
  multinomial,      // unordered categories
  ordinal,          // ordered categories (cumulative logits)
  qorva,            // ordered categories, the special QORVA form
};

enum class LinkKind : int { identity, logit, log, multilogit, cumlogit };

// The clamps of the penalized quasi-likelihood working data. A logit linear predictor beyond
// +-etabound is taken as +-resetvalue up to macro iteration resetmacro, and ends the run after
// (the message names program). The first call bounds the mean taken from the linear fit to
// [firstlow, firsthigh] (logit) or from below by firstcount (log). A working weight above
// weightcap enters the next fit as weightcap.
struct PqlClamps {
  double etabound = 50.0;
  double resetvalue = 2.0;
  int resetmacro = 7;
  double firstlow = 0.01, firsthigh = 0.99;
  double firstcount = 0.001;
  double weightcap = 999999.0;
  const char* program = "";
};

struct OutcomeFamily {
  FamilyKind kind = FamilyKind::normal;
  PqlClamps clamps;

  LinkKind link() const;
  bool linear() const { return kind == FamilyKind::normal; }
  // Bernoulli, binomial or Poisson: fitted by penalized quasi-likelihood on working data.
  bool pql() const { return logit() || count(); }
  // Bernoulli or binomial (logit link, variance mu(1 - mu)).
  bool logit() const { return kind == FamilyKind::bernoulli || kind == FamilyKind::binomial; }
  // Poisson with constant or variable exposure (log link, variance mu).
  bool count() const { return kind == FamilyKind::poisson || kind == FamilyKind::poissonexposure; }
  // Multinomial, ordinal or QORVA.
  bool categorical() const {
    return kind == FamilyKind::multinomial || kind == FamilyKind::ordinal || kind == FamilyKind::qorva;
  }
  // A level-1 variable multiplies the mean: the trials (binomial) or the exposure (Poisson).
  bool multiplier() const { return kind == FamilyKind::binomial || kind == FamilyKind::poissonexposure; }
  // The kind of categories of the category kit (catmultinomial, catordinal, catqorva of
  // common/stats/categories.h); catmultinomial for a family without categories.
  int catkind() const;

  // L(mu): ln(mu / (1 - mu)) for the logit, ln mu for the log link, mu for the identity.
  double linkfun(double mu) const {
    if (logit()) return std::log(mu / (1.0 - mu));
    if (count()) return std::log(mu);
    return mu;
  }
  // mu(eta): 1 / (1 + e^-eta), e^eta, eta.
  [[gnu::always_inline]] double linkinv(double eta) const {
    if (logit()) return 1.0 / (1.0 + std::exp(-eta));
    if (count()) return std::exp(eta);
    return eta;
  }
  // v(mu): mu(1 - mu), mu, 1.
  [[gnu::always_inline]] double variance(double mu) const {
    if (logit()) return mu * (1.0 - mu);
    if (count()) return mu;
    return 1.0;
  }
  // Log-likelihood of one record with outcome y, mean mu per trial or unit of exposure and
  // multiplier n (1 without): binomial y ln mu + (n - y) ln(1 - mu) + ln C(n, y) (Bernoulli
  // without the constant), Poisson y ln(n mu) - n mu - ln y!.
  double loglik(double y, double mu, double n) const;
};

// One line of a program's table from its encoding of the outcome to the family: code the
// program's kind number, multiplier whether a trials or exposure variable is named, sub the
// program's sub-kind (categories: multinomial, ordinal, QORVA); -1 in multiplier or sub matches
// any value.
struct FamilyCode {
  int code, multiplier, sub;
  FamilyKind kind;
};

// The kind of the first line that matches; normal when none does.
FamilyKind familykind(const FamilyCode* table, std::size_t n, int code, int multiplier, int sub);
template <std::size_t N>
FamilyKind familykind(const FamilyCode (&table)[N], int code, int multiplier, int sub) {
  return familykind(table, N, code, multiplier, sub);
}

// The family of a program's table line for its encoding (code, multiplier, sub), with the
// program's logit bound etabound and its name for the message that ends a run.
template <std::size_t N>
OutcomeFamily outcomefamily(const FamilyCode (&table)[N], int code, int multiplier, int sub, double etabound,
                            const char* program) {
  OutcomeFamily f;
  f.kind = familykind(table, N, code, multiplier, sub);
  f.clamps.etabound = etabound;
  f.clamps.program = program;
  return f;
}

}  // namespace veq
