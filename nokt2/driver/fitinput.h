// What the estimation is told of an analysis: the model from the specification, the MDM header
// and the labels, and every person's block read once from the MDM file with the groups' data.
#pragma once
#include "nokt2/model/fitdata.h"

namespace nokt2 {

// Fills model from mspec, mdm and the labels (buildlabels first).
void fitmodelfromspec(FitModel& model);
// Reads the person blocks of runfiles.mdmfile from mdm.datastart into units (persons in MDM
// order, each with the index of its group in the level-3 ID list), with the groups' level-3
// data. A short or damaged block, or a person whose group is not in the list, ends the run with
// code 4.
void readunits(UnitStore& units);

// The fit of the analysis: the model and every person's and group's data go to the estimation, which
// reports to the observer of the report tables; its record goes to the reports that follow the
// last model.
void fitandreport();

}  // namespace nokt2
