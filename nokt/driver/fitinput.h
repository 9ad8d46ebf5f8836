// What the estimation is told of an analysis: the model from the specification, the MDM header
// and the labels, and every person's unit block read once from the MDM file.
#pragma once
#include "nokt/model/fitdata.h"

namespace nokt {

// Fills model from mspec, mdm and fixedlabels (buildlabels first).
void fitmodelfromspec(FitModel& model);
// Reads the unit blocks of runfiles.mdmfile from mdm.datastart into units (persons in MDM order,
// with their level-2 data). A short or damaged block ends the run with code 4.
void readunits(UnitStore& units);

// The fit of the analysis: the model and every person's data go to the estimation, which
// reports to the observer of the report tables; its record goes to the reports that follow the
// last model.
void fitandreport();

}  // namespace nokt
