#include "veq3/driver/entry.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

const char* const kTemplateHeader = "#VEQ3 MDM CREATION TEMPLATE";
constexpr int kScratchFiles = 7;
constexpr int kScratchFilesOnDisk = 3;

[[noreturn]] void usage(const char* argv0) {
  std::printf("usage: %s [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n", argv0);
  fatalexit(kExitMessage);
}

// -r F: an MDM creation template makes this a build run; any other file is a response file.
void optionr(const char* f) {
  if (!templateorresponse(f, kTemplateHeader)) return;
  runfiles.templatejob = 1;
  runfiles.buildjob = 1;
  runfiles.templatename = f;
}

}  // namespace

void startup(int argc, char** argv) {
  // 1. The run flags.
  resetrunstate();
  outfile = nullptr;
  outname.clear();
  htmlmode = 0;
  waitcount = 0;
  pausesecs = 3;
  registerexit3();
  // 2. Signal handlers.
  installhandlers();
  // 3. Run initialisation.
  initrun();
  // 5.-7. Options and positional arguments.
  parseoptions(argc, argv);
}

void parseoptions(int argc, char** argv) {
  RunOptions o = parserunoptions(argc, argv, "VEQ3", optionr, usage);
  cmdopts.inmemory = o.inmemory;
  cmdopts.milast = o.milast;
  cmdopts.exitwait = o.exitwait;
  if (o.mirun) {
    cmdopts.mirun = 1;
    cmdopts.runnumber = o.runnumber;
    if (o.runnumber == 0) {
      cmdopts.mifirst = 1;
      std::memset(cmdopts.misuccess, 0, sizeof cmdopts.misuccess);
    }
  }
  if (!o.mdmname.empty()) runfiles.mdmname = o.mdmname;
  if (!o.cmdname.empty()) {
    runfiles.cmdname = o.cmdname;
    runfiles.cmdecho = runfiles.cmdname;
  }
}

namespace {

// One analysis pass up to the model: the MDM header, then the command file.
[[noreturn]] void analysispass() {
  runfiles.mdmname =
      askexistingfile("mdm file %s does not exist.\n Enter new file name: ", runfiles.mdmname, kExitNoResponse);
  runfiles.mdmfile = openfile(runfiles.mdmname, "rb");
  if (runfiles.datasource.empty()) runfiles.datasource = runfiles.mdmname;
  if (!runfiles.cmdname.empty())
    runfiles.cmdname =
        askexistingfile("Batch file %s does not exist.\n Enter new file name: ", runfiles.cmdname, kExitNoResponse);
  readmdmheader();
  modelpass();
}

}  // namespace

[[noreturn]] void dojob() {
  // 8. The choice of the job.
  askjob(runfiles.mdmname, runfiles.templatejob, runfiles.buildjob, kExitNoResponse);
  // 9. The build.
  if (runfiles.buildjob) runbuild();
  // 10. The scratch files of the estimation.
  runfiles.datasource.clear();
  const int nscratch = kScratchFiles + (cmdopts.inmemory ? 0 : kScratchFilesOnDisk);
  for (int i = 0; i < nscratch; ++i) openscratch();
  analysispass();
}

int runmain(int argc, char** argv) {
  try {
    startup(argc, argv);
    dojob();
  } catch (const FatalExit& e) {
    return finishrun(e.code, e.text);
  }
}

}  // namespace veq3
