#include "veq3/driver/exithooks.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/run/fatal.h"
#include "common/run/options.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/scratch.h"
#include "common/run/statefile.h"
#include "veq3/driver/averaging.h"
#include "veq3/driver/entry.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

void exitmessage3(int code, const std::string& text) { exitmessage(kExitTable, code, text); }

void finishlisting3(int code) {
  if (!outfile || outfile == stdout || listingisconsole()) return;
  const bool cut = (code != kExitOk || !cmdopts.mirun) && (runflags.pqlrun || runflags.catrun);
  if (cut) {
    // Text left behind by an earlier macro pass that rewrote the listing in place goes.
    (void)cutlistinghere(outfile);
  }
  // The page of every finished run is closed, linear and imputation runs too; a failed linear
  // run's listing is left as written.
  if (htmlmode && (cut || code == kExitOk)) std::fputs("</body></html>\n", outfile);
  // The listing of a failed run, with its message, replaces the previous one like a finished one.
  FILE* fp = outfile;
  outfile = nullptr;
  closeoutput(fp);
}

void finishstate3(int code) {
  if (!cmdopts.mirun) return;
  if (cmdopts.milast && code != kExitOk) {
    // The runs recorded so far are averaged; this one counts as failed. A run that could not
    // write leaves its listing aside, for the exit to discard: the averages do not finish it.
    FILE* keep = code == kExitDiskFull ? outfile : nullptr;
    if (keep) outfile = nullptr;
    miaverage(0);
    if (keep) outfile = keep;
    if (runfiles.statefile) std::fclose(runfiles.statefile);
    runfiles.statefile = nullptr;
    return;
  }
  if (cmdopts.milast || !runfiles.statefile) return;
  FILE* sf = runfiles.statefile;
  runfiles.statefile = nullptr;
  if (!endstaterun(sf, cmdopts.runnumber, code, runfiles.statelength, cmdopts.misuccess)) fatalexit(kExitDiskFull);
}

void registerexit3() { registerprogram(programentry()); }

void beginstatefile() {
  if (cmdopts.runnumber == 0) {
    // The state file is shared by the runs of a series and updated in place, so it is not
    // written under a temporary name.
    FILE* sf = std::fopen(kStateFileName, "w+b");
    if (!sf) fatalexit(kExitDiskFull);
    runfiles.statefile = sf;
    std::memset(cmdopts.misuccess, 0, sizeof cmdopts.misuccess);
    writestatehead(sf, cmdopts.misuccess);
    runfiles.statelength = kStateHeaderLength;
    cmdopts.mifirst = 0;
    return;
  }
  FILE* sf = openfile(kStateFileName, "r+b");
  refuserecordedrun(sf, cmdopts.runnumber);
  runfiles.statefile = sf;
  runfiles.statelength = writestatecount(sf, readstatecount(sf, kStateFileName) + 1);
}

}  // namespace veq3
