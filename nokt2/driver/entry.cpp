#include "nokt2/driver/entry.h"

#include <cstdio>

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
    ProgramEntry p;
    p.progname = "NOKT2";
    p.optionsname = "NOKT2";
    p.optstring = "n:p:r:wvN:P:R:WV";
    p.usage = "usage: %s [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n";
    p.usageexit = "";
    p.templateheader = "#NOKT2 MDM CREATION TEMPLATE";
    // Every exit pauses (3 to 4 seconds) so that a console window stays readable; -nowait: none.
    p.pausesecs = 3;
    p.noresponse = kExitNoResponse;
    p.mdmprompt = "\nEnter name of MDM file: ";
    p.table = kExitTable;
    p.resetfiles = [] { runfiles = RunFiles{}; };
    p.jobfields = [] { return jobfieldsof(runfiles); };
    p.closefiles = [] {
      if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
      runfiles.mdmfile = nullptr;
    };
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
