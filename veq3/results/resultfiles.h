// The residual files and the graph-equation file of a linear three-level run, from the final
// estimates, the per-unit products the estimation keeps and a second read of the MDM unit
// blocks (the level-1 records after run-time deletion and centring).
#pragma once
#include <vector>

#include "veq3/results/graph3.h"
#include "veq3/results/resid3.h"
#include "veq3/results/unitcalc3.h"

namespace veq3 {

// The unit blocks of the MDM file as read (records with the unit means), in MDM order.
std::vector<GraphMdmBlock3> readblocks();
// The records of a block that run-time deletion keeps, as the MDM holds them.
std::vector<double> keptof(const GraphMdmBlock3& b);

// The per-unit quantities of every level-3 unit in MDM order, at the current estimates. With
// records, each level-2 unit also carries its level-1 records as the analysis used them.
std::vector<Level3UnitData> collectunits(bool records);

// The description of the model that the residual writers use (kind, names, coefficients,
// chosen variables, sigma2, gammas).
ResidModel3 residmodel();

// Which of RESFIL1: to RESFIL3: the run asks for, under which names.
ResidFiles3 residfilesettings();
// RESFIL1: to RESFIL3: as the run asks for them; nothing when none is on.
void writeresidfiles();
// The GRAPHGAMMAS: file; nothing when no graph file is named.
void writegraphfile();

}  // namespace veq3
