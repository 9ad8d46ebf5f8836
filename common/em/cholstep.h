// Newton-type steps of the variance components in the Cholesky factors of their covariance
// matrices. A maximum whose covariance matrix is singular (a variance of 0, a correlation of 1)
// lies on the boundary of the covariance matrices, where steps in the matrix elements leave the
// admissible region and EM keeps the null space it has reached; in the factors (T = L L') the
// boundary is L_kk = 0, which a step reaches and moves along.
//
// The parameters are a vector theta of R elements: blocks of the distinct elements of covariance
// matrices (lower triangle row by row: (0,0), (1,0), (1,1), (2,0), ...) at given offsets, and other
// parameters (such as sigma2) that pass through unchanged. The score and the (expected)
// information are those of theta.
#pragma once
#include <functional>
#include <vector>

namespace veq::em {

struct CovBlock {
  int n;       // the matrix is n x n
  int offset;  // position of its first distinct element in theta
};

// lambda: theta with every block replaced by the packed lower triangle of its Cholesky factor.
// false when a block is not positive definite.
bool tofactors(const std::vector<CovBlock>& blocks, const std::vector<double>& theta, std::vector<double>& lambda);

// The step in lambda: info_L = J' I J - sum_a score_a d2 theta_a / d lambda2 (J = d theta / d lambda),
// score_L = J' score, step = info_L^-1 score_L; where info_L is not positive definite, info_L with
// its diagonal raised by a multiple of J' I J's until it is (J' I J alone when no multiple up to
// 1024 does). gain: the rise of the log-likelihood that the step promises, score_L' step / 2
// (infinite for a step with a raised diagonal, whose quadratic model has no maximum). false when
// neither can be inverted.
bool factorstep(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda, const std::vector<double>& score,
                const std::vector<double>& info, std::vector<double>& step, double* gain);

// The score of theta at a point theta; false when the point cannot be evaluated.
using ScoreAt = std::function<bool(const std::vector<double>& theta, std::vector<double>& score)>;

// The step of factorstep for a program that has the score but not the information: J' I J
// from central differences of the score along each factor (one side where the other cannot be
// evaluated), the observed information made symmetric. Each factor steps by kScoreStep times its
// entry of sizes, the scale of its parameter: steps that small next to the factor's own scale
// keep the differences clear of the rounding of a score next to a variance of 0, whose factor
// enters theta as its square. false when a factor has no side that can be evaluated or the step
// fails.
constexpr double kScoreStep = 1.0e-3;
bool factorstepfromscores(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda,
                          const std::vector<double>& score, const std::vector<double>& sizes, const ScoreAt& scoreat,
                          std::vector<double>& step, double* gain);

// theta at lambda + h step: each block L L' with the diagonal of L kept at least kFactorFloor times
// its largest element in size (so that the matrix stays invertible); the other parameters as given.
constexpr double kFactorFloor = 1.0e-4;

// A step that promises a rise of the log-likelihood below kGainTol leaves the deviance within
// 5e-5 of its maximum: the estimates have reached it.
constexpr double kGainTol = 2.5e-5;
void fromfactors(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda, const std::vector<double>& step,
                 double h, std::vector<double>& theta);
// The same with the floor given in place of kFactorFloor.
void fromfactors(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda, const std::vector<double>& step,
                 double h, std::vector<double>& theta, double floor);

// The largest h <= 1 at which no element of a block's factor moves by more than the largest
// element of that factor: where the likelihood curves upwards in a factor next to 0, the quadratic
// model's step is no guide, and a line search from h = 1 would not come back to a useful length.
double factorreach(const std::vector<CovBlock>& blocks, const std::vector<double>& lambda, const std::vector<double>& step);

}  // namespace veq::em
