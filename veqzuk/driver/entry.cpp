/*
 * Describes VEQZUK to the shared program runner and hands control to it. The description is a
 * static built on the first call of entry, so registerexit and runmain work on the same object
 * whichever runs first, with runbuild and runanalysis as its two jobs.
 */
#include "veqzuk/driver/entry.h"

#include "common/base/programs.h"
#include "common/run/entry.h"
#include "veqzuk/driver/analysis.h"
#include "veqzuk/mdm/build.h"
#include "veqzuk/model/exitcodes.h"
#include "veqzuk/model/runstate.h"

namespace veqzuk {

using namespace veq;

namespace {
const ProgramEntry& entry() {
  static const ProgramEntry e = [] {
    ProgramEntry p = programentryof<runfiles>(veq::programspec(veq::ProgramId::veqzuk).name, kExitTable, kExitNoResponse);
    p.optionsname = "VEQ-ZUK";
    p.templateheader = veq::programspec(veq::ProgramId::veqzuk).templateheader;
    p.mdmprompt = "\nEnter name of mdm file: ";
    p.runbuild = runbuild;
    p.runanalysis = runanalysis;
    return p;
  }();
  return e;
}

}  // namespace

void registerexit() { registerprogram(entry()); }

int runmain(int argc, char** argv) { return runprogram(entry(), argc, argv); }

}  // namespace veqzuk
