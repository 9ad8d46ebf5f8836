#include "zuk2/driver/entry.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/io/outfiles.h"
#include "common/rawdata/rawfile.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/options.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "zuk2/driver/analysis.h"
#include "zuk2/mdm/build.h"
#include "zuk2/model/exitcodes.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

using namespace veq;

namespace {

const char* const kTemplateHeader = "#ZUK2 MDM CREATION TEMPLATE";

[[noreturn]] void usage(const char* argv0) {
  std::printf("usage: %s [-p priority] [-r respfile] [-w] [mdm file] [command file]\n", argv0);
  fatalexit(kExitMessage);
}

// -r F: a creation template makes the run a build; any other file answers the questions.
void optionr(const char* f) {
  if (!templateorresponse(f, kTemplateHeader)) return;
  runfiles.templatejob = 1;
  runfiles.buildjob = 1;
  runfiles.templatename = f;
}

// The end of the listing for a code other than 0: a PQL run (any outcome kind) cuts what a longer earlier macro
// iteration left beyond the current position and closes the page; every listing is then
// closed, so that it is kept with what the run wrote.
void finishlisting(int code) {
  if (!outfile || outfile == stdout || listingisconsole()) return;
  if (code != kExitOk && (settings.pqlrun || settings.catrun)) {
    (void)cutlistinghere(outfile);
    if (htmlmode) std::fputs("</body></html>\n", outfile);
  }
  FILE* fp = outfile;
  outfile = nullptr;
  closeoutput(fp);
}

}  // namespace

void registerexit() {
  progname = "ZUK2";
  sigma2symbol = "sigma_squared";
  optstring = "n:p:r:wvN:P:R:WV";
  exithooks = ExitHooks{};
  exithooks.table = kExitTable;
  exithooks.finishlisting = finishlisting;
  exithooks.closefiles = [] {
    if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
    runfiles.mdmfile = nullptr;
  };
}

int runmain(int argc, char** argv) {
  try {
    runfiles = RunFiles{};
    outfile = nullptr;
    outname.clear();
    htmlmode = 0;
    waitcount = 0;
    // Every exit pauses (3 to 4 seconds) so that a console window stays readable; -nowait: none.
    pausesecs = 3;
    registerexit();
    installhandlers();
    initrun();
    RunOptions o = parserunoptions(argc, argv, "ZUK2", optionr, usage);
    runfiles.mdmname = o.mdmname;
    runfiles.cmdname = o.cmdname;
    runfiles.cmdecho = o.cmdname;
    askjob(runfiles.mdmname, runfiles.templatejob, runfiles.buildjob, kExitNoResponse, "\nEnter name of mdm file: ");
    if (runfiles.buildjob) {
      veq::createsettings.templatename = runfiles.templatename;
      runbuild();
    }
    runanalysis();
  } catch (const FatalExit& e) {
    return finishrun(e.code, e.text);
  }
}

}  // namespace zuk2
