/*
 * Takes one analysis run from the questions about its files to the exit of the process. The model
 * is settled by the command file and the dialogue before the output names are compared, and the
 * listing is opened after that. The program's own work is reached through the function pointers of
 * AnalysisSteps, while outname and htmlmode are shared variables set here.
 */
#include "common/multivariate/analysis.h"

#include "common/io/listingname.h"
#include "common/io/outfiles.h"
#include "common/report/fitsummary.h"
#include "common/report/output.h"
#include "common/run/analysisfiles.h"
#include "common/run/fatal.h"
#include "common/run/scratch.h"

namespace veq::multivar {

namespace {

// Outputs of the run that must not be one of its inputs nor one another.
void refuseinputs(const AnalysisSteps& s) {
  const Level2Model& m = *s.model;
  // A console listing goes in as an empty name, as outname then names no listing file.
  RunFileNames files =
      analysisfiles(*s.mdmname, *s.cmdname, s.rawfiles, listingisconsole() ? std::string() : outname, kNewCmdName);
  files.inputs.push_back(*s.modelinput);
  files.outputs.push_back(m.graphname);
  if (m.printvcv == 1 || m.printvcv == 2)
    for (const std::string& v : vcvfilesofrun(m.skipunrestricted == 0, m.covstructure)) files.outputs.push_back(v);
  refuserunfiles(files);
}

}  // namespace

void runanalysis(const AnalysisSteps& s) {
  const AnalysisRoutines& r = s.routines;
  askrunfiles(*s.mdmname, *s.mdmfile, *s.cmdname, s.cmdecho, s.cmdprompt, s.noresponse);
  r.readheader(*s.mdmfile, *s.mdmname);
  r.readcmdfile();
  r.modeldialogue();
  outname = s.model->outputname;
  htmlmode = listingisconsole() ? 0 : ishtmlname(outname);
  r.setsymbols();
  r.buildlabels();
  // Stands before openrunlisting and writecmdfile, so the names are compared before either step
  // runs.
  refuseinputs(s);
  openrunlisting(outname);
  r.writemodelspec();
  if (!listingisconsole()) std::printf("Computing . . ., please wait\n");
  r.writecmdfile();
  r.fitandreport();
  fatalexit(kExitOk);
}

}  // namespace veq::multivar
