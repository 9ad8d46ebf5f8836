/*
 * Builds this program's ProgramEntry once, on first use, and hands the same object to the exit
 * registration and to the run. Both therefore work with one exit table and one pair of jobs, the
 * MDM build and the analysis.
 */
#include "nokt2/driver/entry.h"

#include "common/base/programs.h"
#include "common/run/entry.h"
#include "nokt2/driver/analysis.h"
#include "nokt2/mdm/build.h"
#include "nokt2/model/exitcodes.h"
#include "nokt2/model/runstate.h"

namespace nokt2 {

using namespace veq;

namespace {
const ProgramEntry& entry() {
  static const ProgramEntry e = [] {
    ProgramEntry p = programentryof<runfiles>(veq::programspec(veq::ProgramId::nokt2).name, kExitTable, kExitNoResponse);
    p.templateheader = veq::programspec(veq::ProgramId::nokt2).templateheader;
    p.mdmprompt = "\nEnter name of MDM file: ";
    p.runbuild = runbuild;
    p.runanalysis = runanalysis;
    return p;
  }();
  return e;
}

}  // namespace

void registerexit() { registerprogram(entry()); }

int runmain(int argc, char** argv) { return runprogram(entry(), argc, argv); }

}  // namespace nokt2
