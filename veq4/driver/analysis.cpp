#include "veq4/driver/analysis.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
#include "common/io/listingname.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/runheader.h"
#include "common/run/scratch.h"
#include "veq4/cmdfile/readcmd.h"
#include "veq4/cmdfile/writecmd.h"
#include "veq4/estimation/estimate.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/exitcodes.h"
#include "veq4/model/mdmheader.h"
#include "veq4/model/notation.h"
#include "veq4/model/runstate.h"
#include "veq4/results/fittables.h"
#include "veq4/results/resultfiles.h"
#include "veq4/results/speclisting.h"
#include "veq4/model/family.h"

namespace veq4 {

namespace {

constexpr const char* kNewCmd = "newcmd.veq";

// Outputs of the run that must not be one of its inputs (the MDM and command files, the raw
// files the MDM file was built from) nor one another.
void refuseinputs() {
  veq::RunFileNames files = veq::analysisfiles(runfiles.mdmname, runfiles.cmdname, mdm.rawfilenames,
                                               settings.outname != "stdout" ? settings.outname : std::string(), kNewCmd);
  for (int f = 0; f < kLevels; ++f)
    if (settings.resfil[f]) files.outputs.push_back(settings.resfilname[f]);
  files.outputs.push_back(settings.graphname);
  // The starting-values file is read, then rewritten with the final estimates.
  files.outputs.push_back(settings.startvals);
  veq::refuserunfiles(files);
}

// A run without an iteration limit would report its starting values as the estimates, so the
// limit is asked for; a command file that left it out ends the run naming the keyword wanted
// (MICROIT: in a penalized quasi-likelihood run, NUMIT: otherwise).
void askiterationlimit() {
  if (settings.numit > 0) return;
  const bool pql = settings.macroit != 0 && !outcomefamily().linear();
  veq::BatchQuestion b(!runfiles.cmdname.empty(),
                       veq::cmdword(veq::ProgramId::veq4, pql ? veq::CmdKey::microit : veq::CmdKey::numit));
  settings.numit = static_cast<int>(pql ? veq::asklong("Enter maximum number of micro iterations:", 1, 100000)
                                         : veq::asklong("How many iterations do you want to do?", 1, 10000));
}

void asklistingname() {
  for (int tries = 0; settings.outname.empty(); ++tries) {
    if (tries >= veq::kMaxAnswers) veq::fatalexit(kExitNoResponse);
    if (!veq::askline("Enter name of output file:", settings.outname)) settings.outname.clear();
  }
}

void openlisting() {
  refuseinputs();
  veq::outname = settings.outname;
  if (veq::outname == "stdout") {
    veq::outfile = stdout;
    veq::htmlmode = 0;
  } else {
    veq::outfile = veq::openoutput(veq::outname, "w");
    veq::htmlmode = veq::ishtmlname(veq::outname);
  }
  if (veq::htmlmode) veq::writehtmlprologue(veq::outfile);
}

}  // namespace

void countmodel() {
  const TermTable* tables[3] = {&terms.l2, &terms.l3, &terms.l4};
  for (int k = 0; k < 3; ++k) {
    model.nrandom[k] = 0;
    for (int r = 0; r < tables[k]->used(); ++r)
      if (tables[k]->rec[static_cast<size_t>(r)].fixed == 0) model.nrandom[k] += 1;
  }
  model.ngammas = 0;
  for (int r = 0; r < terms.fixed.used(); ++r)
    if (terms.fixed.rec[static_cast<size_t>(r)].nfactors > 0) model.ngammas += 1;
}

void setrunflags() {
  if (settings.macroit == 0 || runflags.pqlrun || outcomefamily().linear()) return;
  runflags.nonlinear = 1;
  if (outcomefamily().pql()) {
    if (settings.popavit == 0) settings.popavit = 1;
    runflags.pqlrun = 1;
  }
}

void runanalysis() {
  runfiles.datasource.clear();
  runfiles.mdmname =
      veq::askexistingfile("mdm file %s does not exist.\n Enter new file name: ", runfiles.mdmname, kExitNoResponse);
  runfiles.mdmfile = veq::openfile(runfiles.mdmname, "rb");
  runfiles.datasource = runfiles.mdmname;
  if (!runfiles.cmdname.empty())
    runfiles.cmdname =
        veq::askexistingfile("Batch file %s does not exist.\n Enter new file name: ", runfiles.cmdname, kExitNoResponse);
  readmdmheader();
  readcmdfile();
  countmodel();
  asklistingname();
  // Asked after the output name, as a run without a command file meets the questions, and
  // before anything is written.
  askiterationlimit();
  openlisting();
  setsymbols();
  buildgammalabels();
  setrunflags();
  // VEQ4 fits unweighted models, whatever the weight keywords said.
  for (int& w : settings.weight) w = 0;
  veq::writerunheader();
  writespecification();
  std::fflush(veq::outfile);
  if (veq::outfile != stdout) std::printf("Computing . . ., please wait\n");
  writecmdfile(kNewCmd);
  resetestimation();
  Reports reports;
  const FitResults fit = estimate(reports);
  writeresultfiles(fit);
  endfit();
  veq::fatalexit(veq::kExitOk);
}

}  // namespace veq4
