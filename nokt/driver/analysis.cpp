#include "nokt/driver/analysis.h"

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
#include "nokt/cmdfile/readcmd.h"
#include "nokt/cmdfile/writecmd.h"
#include "nokt/driver/fitinput.h"
#include "nokt/driver/modeldialog.h"
#include "nokt/estimation/estimate.h"
#include "nokt/model/estimstate.h"
#include "nokt/model/exitcodes.h"
#include "nokt/model/labels.h"
#include "nokt/model/mdmheader.h"
#include "nokt/model/notation.h"
#include "nokt/model/runstate.h"
#include "nokt/results/fittables.h"
#include "nokt/results/modellisting.h"

namespace nokt {

using namespace veq;
namespace mv = veq::multivar;

namespace {

// Outputs of the run that must not be one of its inputs nor one another.
void refuseinputs() {
  RunFileNames files = analysisfiles(runfiles.mdmname, runfiles.cmdname, mdm.rawfilenames,
                                     listingisconsole() ? std::string() : outname, kNewCmdName);
  // The occasion design file is an input too: the rerun file names it.
  files.inputs.push_back(mspec.zfilename);
  files.outputs.push_back(mspec.graphname);
  if (mspec.printvcv == 1 || mspec.printvcv == 2)
    for (const std::string& v : vcvfilesofrun(mspec.skipunrestricted == 0, mspec.covstructure)) files.outputs.push_back(v);
  refuserunfiles(files);
}

// The fit: the model and every person's data go to the estimation, which reports to the observer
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
                  "The command file %s does not exist. \n Enter new file name: ",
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

}  // namespace nokt
