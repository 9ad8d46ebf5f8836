// The observer of the run's fits: the reports of the results subsystem and the listing of the
// results that the iterations reach.
#pragma once
#include "veq3/results/fitreporter.h"

namespace veq3 {

class RunReports final : public Reports {
 public:
  // The final results of a phase, and after complete final results the record of an imputation
  // series.
  void phaseresults(const PhaseResults& res) override;
};

// The run's one RunReports.
RunReports& runreports();

}  // namespace veq3
