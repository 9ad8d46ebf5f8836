// The factor that scales a level-1 record of a weighted or known-variance run.
#pragma once

namespace veq2 {

// sqrt(w) / sqrt(v): w the record's normalised weight (1 without weights), v its known level-1
// variance (1 without VARIANCEKNOWN:). A v that is not positive ends the run (code 100) after
// "Variance known weights must be positive!" in the listing and on the console.
double recordfactor(double w, double v);

// The known level-1 variance of record i (in analysis order) of a VARIANCEKNOWN: run. While the
// records hold the MDM's columns (r not null) the value is read from r and kept; the working data
// of later macro iterations no longer hold that column (r null), and the kept value serves.
double knownvariance(long i, const double* r);

}  // namespace veq2
