// Design rows of a unit and the passes over the unit work store (gamma, T, sigma2 from est).
#pragma once

namespace veq2 {

// out (F x Q, column q = row q of W_j) maps gamma onto the level-1 coefficients of unit j.
void designrow(int F, int Q, long j, double* full, double* out);
// Unit j's weighted cross-products through its design rows W (F x Q, column q = row q of W_j):
// GW = G W_j' (Q x F), Wxy = W_j g (F) and Wxxw = W_j G W_j' (F x F), each sum in index order.
void unitcrossw(int F, int Q, const double* G, const double* W, const double* g, double* GW, double* Wxy,
                double* Wxxw);
// Removes, in place, the columns of fixed-only coefficients from m (Q columns of F doubles).
void dropfixedrows(int perset, int F, int Q, double* m);
// df[0..F-1]: degrees of freedom of each gamma's t-test; df[F..2F-1]: approximation flags.
void gammamap(int* df, int Q);
// GLS gamma and Vg at the current C_j: 1 when accepted, 0 when M is not a covariance matrix.
int vtheta1(int f, int F, double* work);
// Fisher-scoring quantities of full maximum likelihood (mode 0: information, inverse, score
// and log-likelihood; mode 1: information and inverse only). 1 on success.
int mlfpass(int mode, double* loglik, double* oldloglik, double sumyy);
// sum over OLS units of 2bF'XF'y - bF'XF'XF bF - 2 beta'XR'XF bF - beta'A beta.
double olsunitpass();
// beta_j -= Ainv_j XR'XF bF for every OLS unit (bF the fixed-only coefficients at gamma).
void ebunitpass();

// out[j] = (S_j + gamma'W'GW gamma - 2 gamma'W'g) / (n_j - 1), with the level-1 intercept's row
// and column of G and g set to 0: each unit's residual variance about its fixed part.
void l2residpass(double* out);

}  // namespace veq2
