// Starting values of a VEQZUK fit: the least-squares fixed effects, the moment estimates of
// sigma2, Tau, Omega and Delta computed unit by unit, row by row and column by column from the
// sufficient statistics of the data pass, their repair, and the starting-values file.
#pragma once
#include <vector>

namespace veqzuk {

// The sufficient statistics the starting values read (column-major blocks, as the data pass
// keeps them): per unit ZZ (q2 x q2), Zy (q2), ZW (q2 x qr), ZX (q2 x p), ZQ (q2 x qc),
// WQ (qr x qc); per row WW, Wy, WX (qr x p); per column the diagonal blocks QQ (qc x qc); Qy (P),
// QX (P x p), XX, Xy and yy over all records; each unit's row, column and record count.
struct StartData {
  int p = 0, q2 = 0, qr = 0, qc = 0;
  long N1 = 0, N2 = 0, Nr = 0, Nc = 0;
  const std::vector<int>* urow = nullptr;
  const std::vector<int>* ucol = nullptr;
  const std::vector<int>* usize = nullptr;
  const double *ZZ = nullptr, *Zy = nullptr, *ZW = nullptr, *ZX = nullptr, *ZQ = nullptr, *WQ = nullptr;
  const double *WW = nullptr, *Wy = nullptr, *WX = nullptr;
  const double *QQ = nullptr, *Qy = nullptr, *QX = nullptr;
  const double *XX = nullptr, *Xy = nullptr;
  double yy = 0.0;
  double ybar = 0.0;  // the outcome's grand mean
};

// gamma = (X'X)^-1 X'y into est.Gammas, (X'X)^-1 into est.GammaCov; an X'X that is not an
// acceptable, invertible matrix ends the run (code 11).
void olsgammas(const StartData& d);

// sigma2, Tau, Omega and Delta from the moments of the least-squares effects at the current
// gammas, checked (and repaired by fixtau) and written to the listing. In the first macro
// iteration of a non-linear model (firstmacro) sigma2 is the variance the outcome mean implies and
// becomes the fixed sigma2 of that iteration (the caller keeps the FIXSIGMA2: value aside).
void startvalues(const StartData& d, bool firstmacro = false);

// sigma2, Tau, Omega, Delta and the gammas from the file named by STARTVALS:.
void readstartvals();
// The current sigma2, Tau, Omega, Delta and gammas to the file named by STARTVALS:.
void writestartvals();

// Repairs a starting matrix of kind 1 Tau, 2 Omega, 3 Delta (q x q) by the fix-up code of the
// run; moment is the matrix whose diagonal seeds the automatic fix-up.
void fixtau(int code, int q, double* matrix, const double* moment, int kind);

}  // namespace veqzuk
