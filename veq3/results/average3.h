// Averaging of a multiple-imputation or plausible-value series of VEQ3: the averaged file's name
// and head, the per-run records of the state file, Rubin's rules over the successful runs and the
// parts of the averaged report that are the averaging's own. The report tables of the fixed
// effects and variance components are drawn by the caller's table routines.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace veq3 {

// The averaged file of a series: the output name without the extension of its file name (the
// text after its last "."), then "_avg.html" (HTML) or ".avg".
std::string avgname(const std::string& outname, int html);
// Copies the listing from its start into the averaged file, a line "  Output file name ... = x"
// (any case) ending in the averaged file's name; the listing keeps its position.
void avgoutname(FILE* listing, const std::string& avgpath);

// Sizes of one state-file record.
struct MiDims {
  int n2 = 0, n3 = 0, g = 0;
  int fisher = 0;   // Fisher-scoring standard errors on: fields 5 and 8 present
  int popavg = 0;   // Bernoulli, binomial or Poisson outcome: field 18 present
  int fisherorder() const { return n2 * (n2 + 1) / 2 + n3 * (n3 + 1) / 2; }  // v - 1
};

// One run's record (matrices column-major; covariance matrices of the gammas divided by sigma2).
struct MiRecord {
  int nrel2 = 0, nrel3 = 0;
  double sigma2 = 0.0, deviance = 0.0, s2var = 0.0;
  std::vector<double> taupi, taubeta, fisher, rel2, rel3, gamma, V, Vr;
  int nchi2 = 0, nchi3 = 0;
  std::vector<double> chi2, chi3;
  std::vector<double> pagamma, paV, paVr;
};

void writemirecord(FILE* fp, const MiDims& d, const MiRecord& r);
// A short read ends the run with code 4.
MiRecord readmirecord(FILE* fp, const MiDims& d);
// The length of one record written under d.
long mirecordbytes(const MiDims& d);

// The records of the successful runs of a state file and the numbers (from 0) of the failed ones.
// Imputation series (pv = 0): count, 128 flags, records; the current run's flag is set when
// success. Plausible values (pv = 1): count records, all successful.
struct MiSeries {
  std::vector<MiRecord> runs;
  std::vector<int> failed;
};
MiSeries readstatefile(FILE* fp, const MiDims& d, int pv, int count, int currentrun, int success);

// The fixed effects of a series combined (avgrobustse): T = w + (1 + 1/M) B per fixed effect, its
// degrees of freedom min((M - 1)(1 + w/c)^2, own df) (own df when B is 0), the same with the
// robust w, and the total matrices for the hypothesis tests.
struct MiFixed {
  int M = 0;
  std::vector<double> gamma;      // averages
  std::vector<double> T, Tr;      // total variances (Tr empty: no robust matrix)
  std::vector<int> df, dfr;
  std::vector<double> Tm, Trm;    // g x g totals
};
MiFixed avgfixed(const std::vector<std::vector<double>>& rungammas, const std::vector<double>& w,
                 const std::vector<double>& wr, const std::vector<int>& owndf);

// Everything averaged over the successful runs.
struct MiAverages {
  int M = 0;
  MiRecord mean;                  // averages of every field; the gamma matrices times mean sigma2
  int robust = 0, parobust = 0;   // every run had its robust matrix
  int s2ok = 0;                   // every run had a sampling variance of sigma2
  double s2se = 0.0;              // standard error of sigma2 (when s2ok and W != 0)
  std::vector<double> tause;      // packed standard errors of tau(pi), tau(beta) (empty: none)
};
MiAverages miaverages(const MiSeries& s, const MiDims& d);
// The lower triangles of tau(pi) and tau(beta) row by row, one after the other.
std::vector<double> packtaubeta(const std::vector<double>& taupi, int n2, const std::vector<double>& taubeta, int n3);

// The table routines of the reports that the averaged report calls (any may be empty).
struct MiTables {
  // kind 4 / 7 (plausible values), 14 / 15 (imputation): the fixed-effects table with the total
  // variances and degrees of freedom.
  std::function<void(int kind, const std::vector<double>& gamma, const std::vector<double>& T,
                     const std::vector<int>& df)> fixedeffects;
  std::function<void(const std::vector<double>& gamma, const std::vector<double>& Tm)> hypotheses;
  // The tau(pi) and tau(beta) tables with their standard errors, correlations and reliabilities.
  std::function<void(const MiAverages& a)> taus;
  // The chi-square tests of the variance components (need the counts of the engine).
  std::function<void(const MiAverages& a)> chisquares;
  std::function<void()> markpopavg;
};

struct MiReportInput {
  int pv = 0;                     // plausible-value series
  std::vector<int> failed;        // run numbers from 0
  std::vector<int> owndf;         // df of each fixed effect; empty when the run ended before the counts existed
  double fixedsigma2 = 0.0;
  std::string sigma2name, taupiname, taubetaname;
};

// The averaged report into veq::outfile.
void miaveragereport(const MiReportInput& in, const MiAverages& a, const MiSeries& s, const MiDims& d,
                     const MiTables& tables);

}  // namespace veq3
