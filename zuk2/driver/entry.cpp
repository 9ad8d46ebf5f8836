#include "zuk2/driver/entry.h"

#include "common/base/programs.h"
#include "common/rawdata/rawfile.h"
#include "common/run/entry.h"
#include "zuk2/driver/analysis.h"
#include "zuk2/mdm/build.h"
#include "zuk2/model/exitcodes.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

using namespace veq;

namespace {

// The end of the listing: a normal end closes an HTML page; for another code a PQL run (any
// outcome kind) cuts what a longer earlier macro iteration left beyond the current position and
// closes the page.
void finishlisting(int code) {
  const bool pql = settings.pqlrun || settings.catrun;
  finishcutlisting(code != kExitOk && pql, code == kExitOk || pql);
}

// The build reads the template -r named.
[[noreturn]] void buildjob() {
  createsettings.templatename = runfiles.templatename;
  runbuild();
}

const ProgramEntry& entry() {
  static const ProgramEntry e = [] {
    ProgramEntry p = programentryof<runfiles>(veq::programspec(veq::ProgramId::zuk2).name, kExitTable, kExitNoResponse);
    p.templateheader = veq::programspec(veq::ProgramId::zuk2).templateheader;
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

}  // namespace zuk2
