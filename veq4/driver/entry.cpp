#include "veq4/driver/entry.h"

#include "common/base/programs.h"
#include "common/run/entry.h"
#include "veq4/driver/analysis.h"
#include "veq4/driver/exithooks.h"
#include "veq4/mdm/build.h"
#include "veq4/model/exitcodes.h"
#include "veq4/model/runstate.h"

namespace veq4 {

using namespace veq;

namespace {

// The build takes the template of -r (none: the raw-data dialogue) and an MDM file name from the
// command line, which replaces the template's.
[[noreturn]] void buildjob() {
  buildrequest.templatepath = runfiles.templatename;
  buildrequest.mdmname = runfiles.mdmname;
  runbuild();
}

}  // namespace

const ProgramEntry& programentry() {
  static const ProgramEntry e = [] {
    ProgramEntry p = programentryof<runfiles>(veq::programspec(veq::ProgramId::veq4).name, kExitTable, kExitNoResponse);
    p.templateheader = veq::programspec(veq::ProgramId::veq4).templateheader;
    // VEQ4 pauses before it exits only when -w asks for it.
    p.pausesecs = 0;
    p.mdmprompt = "\nEnter name of mdm file: ";
    p.finishlisting = finishlisting4;
    p.resetfiles = resetrunstate;
    p.runbuild = buildjob;
    p.runanalysis = runanalysis;
    return p;
  }();
  return e;
}

int runmain(int argc, char** argv) { return runprogram(programentry(), argc, argv); }

}  // namespace veq4
