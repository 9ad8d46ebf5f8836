#include "zuk3/driver/entry.h"

#include "common/base/programs.h"
#include "common/rawdata/rawfile.h"
#include "common/run/entry.h"
#include "zuk3/driver/analysis.h"
#include "zuk3/mdm/build.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

using namespace veq;

namespace {

// The end of the listing: a normal end of a PQL run cuts what a longer earlier macro iteration
// left beyond the current position, and a normal end closes an HTML page.
void finishlisting(int code) { finishcutlisting(code == kExitOk && flags.pqlflag, code == kExitOk); }

// The build reads the template -r named.
[[noreturn]] void buildjob() {
  createsettings.templatename = runfiles.templatename;
  runbuild();
}

const ProgramEntry& entry() {
  static const ProgramEntry e = [] {
    ProgramEntry p = programentryof<runfiles>(veq::programspec(veq::ProgramId::zuk3).name, kExitTable, kExitNoResponse);
    p.templateheader = veq::programspec(veq::ProgramId::zuk3).templateheader;
    // ZUK3 pauses before it exits only when -w asks for it.
    p.pausesecs = 0;
    p.mdmprompt = "\nEnter name of mdm file: ";
    p.finishlisting = finishlisting;
    p.runbuild = buildjob;
    p.runanalysis = runanalysis;
    return p;
  }();
  return e;
}

}  // namespace

void registerexit() { registerprogram(entry()); }

int runmain(int argc, char** argv) { return runprogram(entry(), argc, argv); }

}  // namespace zuk3
