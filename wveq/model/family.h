// The outcome family of the model from its run settings: the sites that draw, offer or write
// something by the distribution of the outcome ask the family, not the NONLIN: encoding.
#pragma once
#include "common/stats/family.h"
#include "wveq/model/runsettings.h"

namespace wveq {

// The family of s.nonlin, s.countvar and s.nonlinsub by the shared NONLIN: table (the front end
// fits nothing: the clamps are the defaults).
veq::OutcomeFamily outcomefamily(const RunSettings& s = runsettings);

}  // namespace wveq
