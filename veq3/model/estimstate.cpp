/*
 * Defines the shared state of a fit; the reset restores defaults but leaves reportflags, pql and
 * pqlkept as they are.
 */
#include "veq3/model/estimstate.h"

namespace veq3 {

ModelTerms terms;
Level2Store l2store;
Level3Store l3store;
EstimationState est;
PassControl pass;
long nrecords = 0;
ReportFlags reportflags;
PqlControl pql;
PqlKept pqlkept;

void resetestimation() {
  terms = ModelTerms{};
  l2store.clear();
  l3store = Level3Store{};
  est = EstimationState{};
  pass = PassControl{};
  nrecords = 0;
}

}  // namespace veq3
