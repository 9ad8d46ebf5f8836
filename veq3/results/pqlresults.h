// The result files and series records of a Bernoulli, binomial or Poisson (PQL) run, from what
// the passes keep for them (pqlkept): the level-1 records of the residual file, the
// fixed-effects vectors of the graph file and the population-average part of the series record.
#pragma once
#include <cstdio>
#include <vector>

#include "veq3/nonlinear/nlreport.h"
#include "veq3/results/graph3.h"
#include "veq3/results/unitcalc3.h"

namespace veq3 {

// The level-1 records of the units as the last pass fitted them: the outcome column holds the
// pass's working outcome (when the pass made one for every record) and the chosen level-1
// values of RESFIL1 (1-based columns) are the MDM values of the records (raw[u]: the records of
// level-2 unit u in MDM order, n1 values each, after run-time deletion).
void pqlworkingrecords(std::vector<Level3UnitData>& units, const std::vector<std::vector<double>>& raw,
                       const std::vector<int>& chosen1, int outcomecol, int n1);

// The unit-specific, Laplace-6 and quadrature fixed effects of the graph file.
void pqlgraphgammas(GraphInput3& in);

// Series record: remember where this run's record starts; before a unit-specific pass go back
// there (only the last such pass's record stays); after the population-average pass append its
// gammas, covariance and robust covariance (divided by sigma2).
void pqlseriesmark(FILE* sf);
void pqlseriesrewind(FILE* sf);
void pqlpopavgrecord(FILE* sf);

// The row labels of the non-linear engines' reports.
NlReportLayout enginelayout();
// The tables of the engines' reports (NlTables) in this program's layout.
void enginetaucorr(int level, const double* tau);
void enginenewtau(int kind, const double* tau);
void enginereliab(int level, const double* rel);
void enginefixed(int tablekind, const double* gamcov, const double* gamma);

}  // namespace veq3
