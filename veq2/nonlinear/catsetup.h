// The set-up of a multinomial, ordinal or QORVA run: categories, run-time deletion and
// centring, starting probabilities and the first working data, kept in memory for the passes.
#pragma once
#include <vector>

#include "common/stats/categories.h"

namespace veq2 {

// The category routines of common/ under the names this program uses.
using veq::CategoryTable;
using veq::catequations;
using veq::catindicators;
using veq::catlevel1weight;
using veq::catmultinomial;
using veq::catordinal;
using veq::catqorva;
using veq::catweight;
using veq::clampeta;
using veq::designrows;
using veq::etaprobs;
using veq::startingvalues;
using veq::workingoutcome;

// The level-1 working records of a multi-category run, all units back to back in unit order
// (nrecunit gives the split). Per record: z (hz), eta (hz), ind (hi), prob (hz), the model's
// P level-1 predictors in name-list order; hz = equations, hi = indicator entries (QORVA 4).
struct CatWorkStore {
  int hz = 0, hi = 0, P = 0;
  std::vector<int> predslots;      // name-list slots of the predictors
  std::vector<int> nrecunit;       // level-1 records per kept unit
  long mdmunits = 0;               // units of the MDM file (the sampling weights read them all)
  std::vector<double> recs;        // records, reclen() doubles each
  std::vector<std::vector<double>> extra;  // level-1 residual-file variables per record
  CategoryTable table;
  int reclen() const { return 3 * hz + hi + P; }
  long nrec() const { return hz + hi + P > 0 ? static_cast<long>(recs.size() / reclen()) : 0; }
};
extern CatWorkStore catwork;

// Called once before the listing is opened (the set-up step of a multi-category run).
void setupcategories();

}  // namespace veq2
