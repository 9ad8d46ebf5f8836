// The outcome encoding that every program's NONLIN: keyword and dialogue write: kind 1
// Bernoulli or binomial, 2 Poisson, 3 categories, with a trials or exposure variable named or
// not and the kind of categories (0 multinomial, 1 ordinal, 2 QORVA). One table for all
// programs: a new distribution is a line here and the keyword that sets its code.
#pragma once

#include "common/stats/family.h"

namespace veq {

// The family of (code, multiplier, sub) by the shared table, with the program's logit bound and
// its name for the message that ends a run.
OutcomeFamily nonlinfamily(int code, int multiplier, int sub, double etabound, const char* program);

}  // namespace veq
