// Small dense helpers of the three-level unit passes (column-major, compact).
#pragma once
#include <vector>

#include "common/linalg/smallmat.h"

namespace veq3 {

using veq::dot;
using veq::mm;
using veq::mtm;
using veq::mtmadd;
using veq::mtv;
using veq::mv;

// Ainv = A^-1 of a symmetric n x n A; logdet = ln det A. false when det A <= 0.
bool invsym(int n, const double* A, double* Ainv, double* logdet);
// C -= A' B (A k x m, B k x n).
void mtmsub(int m, int k, int n, const double* A, const double* B, double* C);
// tr(A B) of two n x n matrices.
double trprod(int n, const double* A, const double* B);

}  // namespace veq3
