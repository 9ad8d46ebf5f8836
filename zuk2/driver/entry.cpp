#include "zuk2/driver/entry.h"

#include <cstdio>

#include "common/rawdata/rawfile.h"
#include "common/report/output.h"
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
// closes the page; every listing is then closed, so that it is kept with what the run wrote.
void finishlisting(int code) {
  if (!outfile || outfile == stdout || listingisconsole()) return;
  if (code == kExitOk) {
    if (htmlmode) std::fputs("</body></html>\n", outfile);
  } else if (settings.pqlrun || settings.catrun) {
    (void)cutlistinghere(outfile);
    if (htmlmode) std::fputs("</body></html>\n", outfile);
  }
  closelisting();
}

// The build reads the template -r named.
[[noreturn]] void buildjob() {
  createsettings.templatename = runfiles.templatename;
  runbuild();
}

const ProgramEntry& entry() {
  static const ProgramEntry e = [] {
    ProgramEntry p;
    p.progname = "ZUK2";
    p.optionsname = "ZUK2";
    p.optstring = "n:p:r:wvN:P:R:WV";
    p.usage = "usage: %s [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n";
    p.usageexit = "";
    p.templateheader = "#ZUK2 MDM CREATION TEMPLATE";
    // Every exit pauses (3 to 4 seconds) so that a console window stays readable; -nowait: none.
    p.pausesecs = 3;
    p.noresponse = kExitNoResponse;
    p.mdmprompt = "\nEnter name of mdm file: ";
    p.table = kExitTable;
    p.finishlisting = finishlisting;
    p.resetfiles = [] { runfiles = RunFiles{}; };
    p.jobfields = [] { return jobfieldsof(runfiles); };
    p.closefiles = [] {
      if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
      runfiles.mdmfile = nullptr;
    };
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
