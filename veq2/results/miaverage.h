// Averaging of a multiple-imputation or plausible-value series: the averaged listing, the
// averaged tables and the averaged variance-covariance files.
#pragma once
#include <string>
#include <vector>

namespace veq2 {

// What the estimation driver hands to the averaging: the complete-data degrees of freedom of
// the gammas and their approximation flags (2F), kept so that a failing last run averages too.
struct MiAverageArgs {
  std::vector<int> gdf;
  int saved = 0;
};
extern MiAverageArgs miavgargs;

// The averaged listing's name: the series base name and "_avg.html" or ".avg".
std::string avgoutputname();

// The averaging of the last run or pass; succeeded: the current run ended without error (its
// block is the last one in the state file).
void miaverage(bool succeeded);

// The averaged fixed-effects tables and, unless lsonly, "gamvcpv.dat" and "gamvcpvr.dat".
// g: the m per-run gammas (F each); W, Wr: averaged within matrices (F x F, Wr[0] missingval
// when there is no robust matrix); dfcom: complete-data degrees of freedom (2F with flags).
void writepvvarcov(int F, bool lsonly, int m, const char* mode, const std::vector<int>& dfcom,
                   const std::vector<double>& g, const std::vector<double>& W, const std::vector<double>& Wr);

}  // namespace veq2

namespace veq2 {
// The run is the last of an imputation series or the last pass of a plausible-value series.
bool lastofseries();
}  // namespace veq2

namespace veq2 {
// Plausible-value step between passes: the next plausible value takes the previous one's place
// in the model (as the outcome or as a predictor with its centring), and the changed model is
// written to the temporary command file that the next pass reads.
void nextplausiblevalue();

// Opens the averaged-results output of an imputation or plausible-value series.
void openavgoutput();
// miaverage(false): the step after an analysis that did not end in results.
void miaverage();

}  // namespace veq2
