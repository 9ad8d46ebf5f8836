/*
 * Connects this program to the shared start-up code. One table, built on first use, carries its
 * texts, exit codes and callbacks, and runmain and parseoptions both pass that table on. In an
 * analysis the options go into cmdopts first, then the scratch files are opened, then the input
 * files, and control passes to modelpass, which never returns.
 */
#include "veq3/driver/entry.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/programs.h"
#include "common/run/entry.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/options.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq3/driver/analysis.h"
#include "veq3/driver/exithooks.h"
#include "veq3/mdm/build.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

namespace {

constexpr int kScratchFiles = 7;
constexpr int kScratchFilesOnDisk = 3;

// The imputation-run options, -i and -w.
void takeoptions(const RunOptions& o) {
  cmdopts.inmemory = o.inmemory;
  cmdopts.milast = o.milast;
  cmdopts.exitwait = o.exitwait;
  // Only run 0 clears the success flags, since it starts the series; a later run leaves them
  // alone.
  if (o.mirun) {
    cmdopts.mirun = 1;
    cmdopts.runnumber = o.runnumber;
    if (o.runnumber == 0) {
      cmdopts.mifirst = 1;
      std::memset(cmdopts.misuccess, 0, sizeof cmdopts.misuccess);
    }
  }
}

// One analysis pass up to the model: the MDM header, then the command file.
[[noreturn]] void analysispass() {
  runfiles.mdmname =
      askexistingfile("mdm file %s does not exist.\n Enter new file name: ", runfiles.mdmname, kExitNoResponse);
  runfiles.mdmfile = openfile(runfiles.mdmname, "rb");
  // Filled in after the prompt, so a replacement name typed by the user is the one recorded.
  if (runfiles.datasource.empty()) runfiles.datasource = runfiles.mdmname;
  if (!runfiles.cmdname.empty())
    runfiles.cmdname =
        askexistingfile("Batch file %s does not exist.\n Enter new file name: ", runfiles.cmdname, kExitNoResponse);
  // Must come before modelpass, which sizes its arrays from the variable counts straight away.
  readmdmheader();
  modelpass();
}

// The analysis: the scratch files of the estimation, then the pass.
[[noreturn]] void analysisjob() {
  runfiles.datasource.clear();
  // Gives 7 files with inmemory set and 10 without. Later plausible-value passes re-enter through
  // modelpass, so this runs once.
  const int nscratch = kScratchFiles + (cmdopts.inmemory ? 0 : kScratchFilesOnDisk);
  for (int i = 0; i < nscratch; ++i) openscratch();
  analysispass();
}

}  // namespace

const ProgramEntry& programentry() {
  static const ProgramEntry e = [] {
    ProgramEntry p = programentryof<runfiles>(veq::programspec(veq::ProgramId::veq3).name, kExitTable, kExitNoResponse);
    p.optstring = "ei:m:n:p:r:wvEI:M:N:P:R:WV";
    p.usage = "usage: %s [-p priority] [-r respfile] [-i 0|1] [-v] [-w] [-nowait] [mdm file] [command file]\n";
    p.templateheader = veq::programspec(veq::ProgramId::veq3).templateheader;
    p.mdmprompt = "\nEnter name of MDM file: ";
    p.finishlisting = finishlisting3;
    p.finishstate = finishstate3;
    p.resetfiles = resetrunstate;
    // The state file pointer is cleared after closing so that a second call cannot close it twice.
    p.closefiles = [] {
      closemdmfile(runfiles.mdmfile);
      if (runfiles.statefile) std::fclose(runfiles.statefile);
      runfiles.statefile = nullptr;
    };
    p.takeoptions = takeoptions;
    p.runbuild = runbuild;
    p.runanalysis = analysisjob;
    return p;
  }();
  return e;
}

void parseoptions(int argc, char** argv) { (void)parseprogramoptions(programentry(), argc, argv); }

int runmain(int argc, char** argv) { return runprogram(programentry(), argc, argv); }

}  // namespace veq3
