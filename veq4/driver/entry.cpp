#include "veq4/driver/entry.h"

#include <cstdio>
#include <string>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/options.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/report/output.h"
#include "veq4/driver/analysis.h"
#include "veq4/driver/exithooks.h"
#include "veq4/mdm/build.h"
#include "veq4/model/exitcodes.h"
#include "veq4/model/runstate.h"

namespace veq4 {

namespace {

const char* const kTemplateHeader = "#VEQ4 MDM CREATION TEMPLATE";

[[noreturn]] void usage(const char* argv0) {
  std::printf("usage: %s [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n", argv0);
  veq::fatalexit(veq::kExitMessage);
}

// -r F: an MDM creation template makes this a build run; any other file is a response file.
void optionr(const char* f) {
  if (!veq::templateorresponse(f, kTemplateHeader)) return;
  runfiles.templatejob = 1;
  runfiles.buildjob = 1;
  runfiles.templatename = f;
}

}  // namespace

void startup(int argc, char** argv) {
  resetrunstate();
  veq::outfile = nullptr;
  veq::outname.clear();
  veq::htmlmode = 0;
  veq::waitcount = 0;
  // VEQ4 pauses before it exits only when -w asks for it.
  veq::pausesecs = 0;
  registerexit4();
  veq::installhandlers();
  veq::initrun();
  const veq::RunOptions o = veq::parserunoptions(argc, argv, "VEQ4", optionr, usage);
  if (!o.mdmname.empty()) runfiles.mdmname = o.mdmname;
  if (!o.cmdname.empty()) {
    runfiles.cmdname = o.cmdname;
    runfiles.cmdecho = o.cmdname;
  }
}

void dojob() {
  veq::askjob(runfiles.mdmname, runfiles.templatejob, runfiles.buildjob, kExitNoResponse,
              "\nEnter name of mdm file: ");
  if (runfiles.buildjob) {
    // The build takes the template of -r (none: the raw-data dialogue) and an MDM file name
    // from the command line, which replaces the template's.
    buildrequest.templatepath = runfiles.templatename;
    buildrequest.mdmname = runfiles.mdmname;
    runbuild();
  }
  runanalysis();
}

int runmain(int argc, char** argv) {
  try {
    startup(argc, argv);
    dojob();
  } catch (const veq::FatalExit& e) {
    return veq::finishrun(e.code, e.text);
  }
}

}  // namespace veq4
