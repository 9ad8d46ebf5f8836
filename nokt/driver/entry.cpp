/*
 * Describes NOKT to the shared program runner through one ProgramEntry holding its option letters,
 * prompts, exit table and two jobs, the MDM build and the analysis. The entry is built on first
 * use, so runmain and registerexit get the same one whichever is called first.
 */
#include "nokt/driver/entry.h"

#include "common/base/programs.h"
#include "common/run/entry.h"
#include "nokt/driver/analysis.h"
#include "nokt/mdm/build.h"
#include "nokt/model/exitcodes.h"
#include "nokt/model/runstate.h"

namespace nokt {

using namespace veq;

namespace {
const ProgramEntry& entry() {
  static const ProgramEntry e = [] {
    ProgramEntry p = programentryof<runfiles>(veq::programspec(veq::ProgramId::nokt).name, kExitTable, kExitNoResponse);
    p.optstring = "n:p:r:vwN:P:R:VW";
    p.usage = "usage: %s [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n";
    p.usageexit = " ";
    p.templateheader = veq::programspec(veq::ProgramId::nokt).templateheader;
    p.mdmprompt = "\nEnter name of .mdm file: ";
    p.runbuild = runbuild;
    p.runanalysis = runanalysis;
    return p;
  }();
  return e;
}

}  // namespace

void registerexit() { registerprogram(entry()); }

int runmain(int argc, char** argv) { return runprogram(entry(), argc, argv); }

}  // namespace nokt
