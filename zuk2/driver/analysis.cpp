#include "zuk2/driver/analysis.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
#include "common/io/listingname.h"
#include "common/report/output.h"
#include "common/run/analysisfiles.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/scratch.h"
#include "zuk2/cmdfile/readcmd.h"
#include "zuk2/cmdfile/writecmd.h"
#include "zuk2/driver/modeldialog.h"
#include "zuk2/estimation/categories.h"
#include "zuk2/estimation/estimate.h"
#include "zuk2/model/centering.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/exitcodes.h"
#include "zuk2/model/labels.h"
#include "zuk2/model/mdmheader.h"
#include "zuk2/model/notation.h"
#include "zuk2/model/runstate.h"
#include "zuk2/results/fittables.h"
#include "zuk2/results/modellisting.h"
#include "zuk2/model/family.h"

namespace zuk2 {

using namespace veq;

namespace {

// The listing's name from the console when the command file gave none.
void askoutname() {
  BatchQuestion b(!runfiles.cmdname.empty(), cmdword(ProgramId::zuk2, CmdKey::output));
  for (int tries = 0; outname.empty(); ++tries) {
    if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
    if (!askline("Enter name of output file:", outname)) outname.clear();
  }
}

// Outputs of the run that must not be one of its inputs nor one another.
void refuseinputs() {
  // The starting-values file is read, then rewritten with the final estimates.
  const RunOutput outputs[] = {{settings.resfil1 != 0, settings.resfil1name},
                               {settings.resrow != 0, settings.resrowname},
                               {settings.rescol != 0, settings.rescolname},
                               {!settings.graphname.empty(), settings.graphname},
                               {!settings.startvalsname.empty(), settings.startvalsname}};
  refuseanalysisoutputs(runfiles.mdmname, runfiles.cmdname, mdm.rawfilenames, kNewCmdName, outputs);
}

// Per level-1 coefficient in order, the number of consecutive fixed records that belong to it.
void fillcoefgammas() {
  std::fill(lists.coefgammas.begin(), lists.coefgammas.end(), -1);
  int slot = -1;
  int last = -1;
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i) {
    if (i == 0 || FixedTermTable[i].coef != last || FixedTermTable[i].category != FixedTermTable[i - 1].category) {
      ++slot;
      last = FixedTermTable[i].coef;
      if (slot >= static_cast<int>(lists.coefgammas.size())) lists.coefgammas.resize(static_cast<size_t>(slot) + 1, -1);
      lists.coefgammas[static_cast<size_t>(slot)] = 0;
    }
    lists.coefgammas[static_cast<size_t>(slot)] += 1;
  }
}

}  // namespace

void runanalysis() {
  // The listing shows the command file's name as the command line gave it.
  askrunfiles(runfiles.mdmname, runfiles.mdmfile, runfiles.cmdname, nullptr,
              "Batch file %s does not exist.\n Enter new file name: ", kExitNoResponse);
  runfiles.datasource = runfiles.mdmname;
  readmdmheader(runfiles.mdmfile, runfiles.mdmname);
  readcmdfile();
  modeldialogue();
  if (outname.empty()) askoutname();
  htmlmode = listingisconsole() ? 0 : ishtmlname(outname);
  setsymbols();
  buildtaulabels();
  if (settings.macroit && !outcomefamily().linear()) {
    settings.nlruncount += 1;
    if (outcomefamily().pql()) settings.pqlrun = 1;
    else settings.catrun = 1;
  }
  centerrowcol();
  if (mdm.deletenow == 0) {
    // A predictor of any category equation of a multinomial run.
    for (int k = 1; k <= counts.n1; ++k) {
      bool used = false;
      for (int b = 0; b < lists.blocks; ++b) used = used || lists.sel(b, k) == 1;
      if (used) lists.l1delete[static_cast<size_t>(k - 1)] += 1;
    }
    if (settings.l1weightvar) lists.l1delete[static_cast<size_t>(settings.l1weightvar - 1)] += 1;
    if (settings.hascountvar) lists.l1delete[static_cast<size_t>(settings.countvar - 1)] += 1;
  }
  resetestimation();
  // The listing of a categorical run names the categories found in the data.
  if (settings.catrun) setupcategories();
  buildgammalabels();
  outputdialogue();
  labels.outcomename = listname(0, settings.outcome);
  refuseinputs();
  openrunlisting(outname);
  writemodelspec();
  fillcoefgammas();
  if (!listingisconsole() && !settings.pqlrun && !settings.catrun) std::printf("Computing . . ., please wait\n");
  writecmdfile();
  ReportObserver reports;
  finishlisting(estimate(reports));
  fatalexit(kExitOk);
}

}  // namespace zuk2
