#include "nokt2/driver/analysis.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/listingname.h"
#include "common/multivariate/analysis.h"
#include "common/io/outfiles.h"
#include "common/report/fitsummary.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/runheader.h"
#include "common/run/scratch.h"
#include "nokt2/cmdfile/readcmd.h"
#include "nokt2/cmdfile/writecmd.h"
#include "nokt2/driver/fitinput.h"
#include "nokt2/driver/modeldialog.h"
#include "nokt2/estimation/estimate.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/model/exitcodes.h"
#include "nokt2/model/labels.h"
#include "nokt2/model/mdmheader.h"
#include "nokt2/model/modelspec.h"
#include "nokt2/model/notation.h"
#include "nokt2/results/fittables.h"
#include "nokt2/results/modellisting.h"
#include "nokt2/results/modelsummary.h"

namespace nokt2 {

using namespace veq;
namespace mv = veq::multivar;

namespace {

// Outputs of the run that must not be one of its inputs nor one another.
void refuseinputs() {
  RunFileNames files = analysisfiles(runfiles.mdmname, runfiles.cmdname, mdm.rawfilenames,
                                     listingisconsole() ? std::string() : outname, kNewCmdName);
  // The starting-values file is only read here.
  files.inputs.push_back(mspec.startvalsname);
  files.outputs.push_back(mspec.graphname);
  if (mspec.printvcv == 1 || mspec.printvcv == 2)
    for (const std::string& v : vcvfilesofrun(mspec.skipunrestricted == 0, mspec.covstructure)) files.outputs.push_back(v);
  refuserunfiles(files);
}

// The fit: the model and every person's and group's data go to the estimation, which reports to the observer
// of the report tables; its record goes to the reports that follow the last model.
void fitandreport() {
  FitModel model;
  UnitStore units;
  fitmodelfromspec(model);
  readunits(units);
  resetestimation();
  ReportObserver reports;
  const FitResults results = estimate(model, units, reports);
  reportfit(model, units, results);
}

}  // namespace

void runanalysis() {
  mv::askrunfiles(runfiles.mdmname, runfiles.mdmfile, runfiles.cmdname, runfiles.cmdecho,
                  "mdm file %s does not exist.\n Enter new file name: ",
                  "Batch file %s does not exist.\n Enter new file name: ",
                  kExitNoResponse);
  readmdmheader(runfiles.mdmfile, runfiles.mdmname);
  readcmdfile();
  modeldialogue();
  outname = mspec.outputname;
  htmlmode = listingisconsole() ? 0 : ishtmlname(outname);
  setsymbols();
  buildlabels();
  refuseinputs();
  mv::openrunlisting(outname);
  writemodelspec();
  if (!listingisconsole()) std::printf("Computing . . ., please wait\n");
  writecmdfile();
  fitandreport();
  fatalexit(kExitOk);
}

}  // namespace nokt2
