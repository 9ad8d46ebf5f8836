// Adaptive Gauss-Hermite quadrature kit shared by the engines of every program: the
// one-dimensional rule and the product rule over up to ten dimensions.
#pragma once
#include <string>
#include <vector>

namespace veq {

// Largest number of random effects a product rule integrates over.
inline constexpr int kMaxRuleDims = 10;

// The one-dimensional rule: nodes x and weights w of Gauss-Hermite quadrature for exp(-x^2)
// (gauher) and the weights wstar = w*exp(x^2) that integrate against dx.
struct AgqRule {
  int npoints = 0;
  std::vector<double> x, w, wstar;
};
// 1 with the rule of npoints nodes; 0 when gauher failed (its reason in why, when given).
int agqrule(int npoints, AgqRule& rule, std::string* why = nullptr);

// The product rule of dimension d (0..kMaxRuleDims): npoints^d points; point p has the node
// vector z[p*d .. p*d+d-1] and the weight weight[p] = product of the wstar of its nodes. The
// last element varies fastest. d = 0 gives one point of weight 1.
struct ProductRule {
  int d = 0;
  long npts = 0;
  std::vector<double> z, weight;
};
void productrule(const AgqRule& rule, int d, ProductRule& out);

}  // namespace veq
