#include "zuk3/model/family.h"
#include "zuk3/driver/analysis.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/listingname.h"
#include "common/report/output.h"
#include "common/run/analysisfiles.h"
#include "common/run/fatal.h"
#include "common/run/scratch.h"
#include "zuk3/cmdfile/readcmd.h"
#include "zuk3/cmdfile/writecmd.h"
#include "zuk3/driver/modeldialog.h"
#include "zuk3/estimation/countvar.h"
#include "zuk3/estimation/estimate.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/labels.h"
#include "zuk3/model/mdmheader.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"
#include "zuk3/results/fittables.h"
#include "zuk3/results/modellisting.h"
#include "zuk3/results/residhook.h"

namespace zuk3 {

using namespace veq;

namespace {

// Outputs of the run that must not be one of its inputs nor one another.
void refuseinputs() {
  // The starting-values file is read, then rewritten with the final estimates.
  const RunOutput outputs[] = {{options.resfil1 != 0, options.resfil1name}, {options.resrow != 0, options.resrowname},
                               {options.rescol != 0, options.rescolname},   {options.resclus != 0, options.resclusname},
                               {!options.startvalsname.empty(), options.startvalsname}};
  refuseanalysisoutputs(runfiles.mdmname, runfiles.cmdname, mdm.rawfilenames, kNewCmdName, outputs);
}

}  // namespace

void runanalysis() {
  // The listing shows the command file's name as the command line gave it.
  askrunfiles(runfiles.mdmname, runfiles.mdmfile, runfiles.cmdname, nullptr,
              "Batch file %s does not exist.\n Enter new file name: ", kExitNoResponse);
  runfiles.datasource = runfiles.mdmname;
  readmdmheader(runfiles.mdmfile, runfiles.mdmname);
  readcmdfile();
  flags.EngineChoice = mdm.designflag != 0 && options.ForceFull == 0 ? 3 : 1;
  modeldialogue();
  checkcountvar();
  htmlmode = listingisconsole() ? 0 : ishtmlname(outname);
  setsymbols();
  buildlabels();
  if (options.macroit && !flags.pqlflag && !outcomefamily().linear()) {
    flags.macrocount += 1;
    flags.pqlflag = 1;
    flags.pqlstart = 1;
  }
  outputdialogue();
  refuseinputs();
  openrunlisting(outname);
  writemodelspec();
  flags.weighting = options.l1weightvar || options.rowweightvar || options.clusweightvar ? 1 : 0;
  if (!listingisconsole()) std::printf("Computing . . ., please wait\n");
  writecmdfile();
  checkoutcomes();
  resetestimation();
  ReportObserver observer;
  // The engine of the design: 1 row by (column within clusters), 3 (row by column) within clusters.
  const FitResult fit = flags.EngineChoice == 3 ? estwithin(observer) : estfull(observer);
  writefitresidfiles(fit);
  fatalexit(kExitOk);
}

}  // namespace zuk3
