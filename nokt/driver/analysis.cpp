#include "nokt/driver/analysis.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/listingname.h"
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

void openlisting() {
  outfile = listingisconsole() ? stdout : openoutput(outname, "w");
  if (htmlmode) writehtmlprologue(outfile);
  writerunheader();
}

}  // namespace

void runanalysis() {
  runfiles.mdmname =
      askexistingfile("mdm file %s does not exist.\n Enter new file name: ", runfiles.mdmname, kExitNoResponse);
  runfiles.mdmfile = openfile(runfiles.mdmname, "rb");
  if (!runfiles.cmdname.empty()) {
    runfiles.cmdname = askexistingfile("The command file %s does not exist. \n Enter new file name: ", runfiles.cmdname,
                                       kExitNoResponse);
    runfiles.cmdecho = runfiles.cmdname;
  }
  readmdmheader(runfiles.mdmfile, runfiles.mdmname);
  readcmdfile();
  modeldialogue();
  outname = mspec.outputname;
  htmlmode = listingisconsole() ? 0 : ishtmlname(outname);
  setsymbols();
  buildlabels();
  refuseinputs();
  openlisting();
  writemodelspec();
  if (!listingisconsole()) std::printf("Computing . . ., please wait\n");
  writecmdfile();
  // The model and every person's data go to the estimation; it writes the report.
  FitModel model;
  UnitStore units;
  fitmodelfromspec(model);
  readunits(units);
  resetestimation();
  ReportObserver reports;
  const FitResults results = estimate(model, units, reports);
  reportfit(model, units, results);
  fatalexit(kExitOk);
}

}  // namespace nokt
