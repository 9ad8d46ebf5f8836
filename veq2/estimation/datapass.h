// The data pass: reads every unit once, applies run-time deletion and centring, fills the unit
// work store and the pooled sums, and computes the least-squares estimates.
#pragma once
#include <functional>
#include <vector>

#include "veq2/estimation/unitpasses.h"

namespace veq2 {

// Called by the data pass with each kept unit's records (n x n1, after run-time deletion) and
// its unit means; the non-linear working data are built from them.
using UnitRecordHook = std::function<void(int n, int n1, const double* recs, const double* means)>;
extern UnitRecordHook unitrecordhook;

// Sets up the model dimensions of the pass (Q, f, P, F and the coefficient maps).
void passdimensions();

// The per-unit buffers of a data pass, sized by the pass's dimensions. The pass fills G (Q x Q)
// and g (Q) with a unit's cross-products before storeunit.
struct UnitBuffers {
  std::vector<double> G, g, W, full, GW, Wxyj, Wxxwj, Aj, bj, Uj, Ainv, work;
  DesignRows design;
  UnitBuffers();
};
// Sizes the unit work store for Jm units (in memory with -i or when small, else its scratch
// files) and clears the per-unit lists and pooled sums.
void beginunitstore(long Jm);
// Stores unit jm's cross-products as store entry J: its design rows, the pooled W'X sums, A_j,
// U_j, b_j, the OLS estimate and its inverse (or the missing mark when A_j is singular or
// ill-conditioned), n_j, y'y and Sj. before, when given, runs between the design rows and the
// store (the weighted pass adjusts G, g and GW there).
void storeunit(UnitBuffers& u, long jm, long J, int n, double yyj, double sj,
               const std::function<void(UnitBuffers&)>& before = {});
// A unit's records read where they are kept (count into n, the n x n1 doubles at recs, the n1
// unit means into means); false at the end of the data.
using UnitView = bool (*)(int n1, int& n, double* means, const double*& recs);
// Reads the units and fills the store; removes empty units; sets N and J.
// units: the number of units the unit source yields (-1: the MDM header's count; later macro
// iterations read only the units that kept records). view, when given, yields the units in
// place of unitsource, without a copy of their records.
void datapass(long units = -1, UnitView view = nullptr);
// Least-squares gamma(0), Vg0 and sigma2; c0; returns nothing, ends the run on failures.
// checkols: end the run (code 16) here when no unit has an OLS estimate; the linear driver
// checks after the table of the units' OLS regressions instead.
void leastsquares(bool checkols = true);

}  // namespace veq2
