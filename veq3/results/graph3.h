// The three-level graph-equation file ("GRVEQ3") that the front end reads to draw fitted
// equations: the fixed effects, a description of every predictor of the three levels, and the
// per-unit coefficients, least-squares estimates, posterior variances and fitted values.
#pragma once
#include <string>
#include <vector>

#include "common/io/graphfile.h"
#include "common/io/names.h"
#include "veq3/results/unitcalc3.h"

namespace veq3 {

// One predictor of a graph block and its values as the analysis saw them.
using GraphVariable3 = veq::GraphVariable;

// One level-2 unit block as the MDM file holds it.
struct GraphMdmBlock3 {
  int m = 0;                      // records
  std::vector<double> records;    // m x n1, record by record
  std::vector<double> means;      // n1 column means of the unit
  std::vector<double> l2values;   // n2
};

// Which columns enter the level-1 and level-2 blocks and how the analysis treated them.
struct GraphSelection3 {
  std::vector<int> l1cols;        // 1-based level-1 columns of the block, in order
  std::vector<int> l1cent;        // per level-1 column (index col - 1): 0, 1 group mean, 2 grand mean
  std::vector<double> l1grand;    // per level-1 column: grand mean
  std::vector<int> l1used;        // per level-1 column: non-zero when the model uses it
  int deletenow = 0;              // records with a missing used value are dropped
  std::vector<int> l2cols;        // 1-based level-2 variables of the block
  std::vector<int> l2cent;        // per level-2 variable: centring code
  std::vector<double> l2grand;    // per level-2 variable: grand mean
  long N2 = 0;                    // the run's level-2 units (divisor of the level-2 statistics)
};

// Collects the values of the level-1 and level-2 blocks from the unit blocks in MDM order:
// missing-data deletion as in the analysis, group- or grand-mean centring.
void graphcollect3(const std::vector<GraphMdmBlock3>& blocks, const GraphSelection3& sel,
                   std::vector<GraphVariable3>& l1, std::vector<GraphVariable3>& l2);

struct GraphInput3 {
  int nonlinear = 0;          // four fixed-effects vectors (PQL, Laplace, quadrature, current)
  int categories = 0;         // multinomial or ordinal: no fitted values at the end
  std::vector<double> gammapql, gammalaplace, gammaagq, gamma;  // n each; empty writes missingval first
  std::vector<GraphVariable3> blocks[3];
  std::vector<int> l1flags;   // W' fixed flags of the level-1 coefficients
  std::vector<int> l2flags;   // X fixed flags of the level-2 coefficients
  int q1 = 0, q2 = 0;
  double sigma2 = 0.0;
  const std::vector<Level3UnitData>* units = nullptr;
  std::vector<double> fitted; // fitted value of every level-1 record (ordinary runs)
};

// Writes the file whole (under a temporary name, renamed on a checked close).
void writegraphfile3(const std::string& path, const GraphInput3& in);

}  // namespace veq3
