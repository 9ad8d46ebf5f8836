/*
 * Carries one analysis from its file names to the final exit. The command file is read first and
 * the dialogues then ask for what it left open, both filling the same global model, options and
 * lists. Labels are built before the questions that print them, output names are checked before
 * the listing is opened, and the rerun file is written before estimation starts. Control does not
 * come back to the caller, as the run ends in fatalexit.
 */
#include "veqzuk/model/family.h"
#include "veqzuk/driver/analysis.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/listingname.h"
#include "common/report/output.h"
#include "common/run/analysisfiles.h"
#include "common/run/fatal.h"
#include "common/run/scratch.h"
#include "veqzuk/cmdfile/readcmd.h"
#include "veqzuk/cmdfile/writecmd.h"
#include "veqzuk/driver/modeldialog.h"
#include "veqzuk/estimation/estimate.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/model/exitcodes.h"
#include "veqzuk/model/labels.h"
#include "veqzuk/model/mdmheader.h"
#include "veqzuk/model/notation.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/results/fittables.h"
#include "veqzuk/results/modellisting.h"
#include "veqzuk/results/residhook.h"

namespace veqzuk {

using namespace veq;

namespace {

// Outputs of the run that must not be one of its inputs nor one another.
void refuseinputs() {
  // The starting-values file is read, then rewritten with the final estimates.
  const RunOutput outputs[] = {{options.resfil1 != 0, options.resfil1name}, {options.resfil2 != 0, options.resfil2name},
                               {options.resrow != 0, options.resrowname},   {options.rescol != 0, options.rescolname},
                               {!options.startvalsname.empty(), options.startvalsname}};
  refuseanalysisoutputs(runfiles.mdmname, runfiles.cmdname, mdm.rawfilenames, kNewCmdName, outputs);
}

// The members of a residual-file list move to its front in slot order; the rest becomes 0.
void compact(std::vector<int>& list) {
  // The list keeps its length: {0, 0, 2, 0, 4} becomes {2, 4, 0, 0, 0}.
  std::vector<int> members;
  for (int v : list)
    if (v != 0) members.push_back(v);
  std::fill(list.begin(), list.end(), 0);
  std::copy(members.begin(), members.end(), list.begin());
}

void compactresiduallists() {
  // A level-1 residual file has one list per level, and each is packed on its own.
  if (options.resfil1)
    for (auto& l : reslists.resfil1) compact(l);
  if (options.resfil2) compact(reslists.resfil2);
  if (options.resrow) compact(reslists.resrow);
  if (options.rescol) compact(reslists.rescol);
}

}  // namespace

void runanalysis() {
  askrunfiles(runfiles.mdmname, runfiles.mdmfile, runfiles.cmdname, &runfiles.cmdecho,
              "Batch file %s does not exist.\n Enter new file name: ", kExitNoResponse);
  runfiles.datasource = runfiles.mdmname;
  readmdmheader(runfiles.mdmfile, runfiles.mdmname);
  readcmdfile();
  modeldialogue();
  buildrandomnames();
  askoutputname();
  htmlmode = listingisconsole() ? 0 : ishtmlname(outname);
  setsymbols();
  buildfixedlabels();
  // The pqlflag test keeps the macro count from rising again once the flag is set.
  if (options.macroit && !flags.pqlflag && !outcomefamily().linear()) {
    flags.macrocount += 1;
    flags.pqlflag = 1;
    flags.pqlstart = 1;
  }
  hypothesisdialogue();
  residualdialogue();
  // From here a slot number no longer equals its variable number, so residualdialogue, which
  // stores variable k in slot k, has to come first.
  compactresiduallists();
  closingquestions();
  // closingquestions can still set residual-file names, so the check has to follow it.
  refuseinputs();
  openrunlisting(outname);
  writemodelspec();
  if (!listingisconsole()) std::printf("Computing . . ., please wait\n");
  writecmdfile();
  resetestimation();
  ReportObserver observer;
  writefitresidfiles(estimate(observer));
  fatalexit(kExitOk);
}

}  // namespace veqzuk
