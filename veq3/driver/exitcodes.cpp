/*
 * Carries out the end of a run and keeps the state file of an imputation series. registerexit3
 * installs the hooks for message, listing, state file and open files; beginstatefile opens the
 * state file and notes its length, which finishstate3 later hands to endstaterun. The hooks share
 * outfile and runfiles, and a pointer is cleared as its file is given up, so a hook entered again
 * finds nothing left to close.
 */
#include "veq3/driver/exitcodes.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/fatal.h"
#include "common/options.h"
#include "common/outfiles.h"
#include "common/output.h"
#include "common/scratch.h"
#include "common/statefile.h"
#include "veq3/driver/averaging.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

void exitmessage3(int code, const std::string& text) {
  // Stays valid for the whole call because text is not changed here.
  const char* t = text.c_str();
  using L = std::vector<std::pair<int, std::string>>;
  switch (code) {
    // These two codes print only what the caller supplies, and nothing at all for an empty text.
    case 0:
    case 100:
      if (!text.empty()) std::printf("%s\n", t);
      break;
    case 1: std::printf(" %s is an empty file\n", t); break;
    // Here text is a level number: "2" gives "No more level-2 groups left for analysis".
    case 2: listingmessage(L{{0, " No more level-" + text + " groups left for analysis"}}); break;
    case 3: std::printf(" Out of memory. Please run a smaller problem\n"); break;
    case 4: std::printf(" Unexpected end of file on read: %s\n", t); break;
    case 5: std::printf(" Unable to write. Full disk?\n"); break;
    case 6: std::printf(" Unable to open temp file\n"); break;
    case 7: std::printf(" Data do not match format at:\n%s\n", t); break;
    case 8: std::printf(" Error in batch file at line %s\n", t); break;
    case 9: std::printf("%s does not exist\n", t); break;
    case 10: std::printf("Level 1 variables must be specified in the order given in the mdm file\n"); break;
    case 11:
      listingmessage(L{{0, "There is a problem in the fixed portion of the model.  A near singularity is"},
                       {0, "likely.  Possible sources are a collinearity or multicollinearity among the"},
                       {0, "predictors.  We suggest that you examine a correlation matrix among the fixed"},
                       {0, "effect predictors.\n"}});
      break;
    case 12: listingmessage(L{{0, "Matrix " + text + " is not invertible. Unable to continue"}}); break;
    case 13:
      listingmessage(L{{0, "VEQ3 is unable to compute starting values based on the specified model."},
                       {0, "Every level-" + text + " predictor matrix is near singular."},
                       {0, "1) Center one or more level-" + text + " predictors."},
                       {0, "2) One (or more) of the random effects should be either deleted from the model"},
                       {0, "   or treated as fixed."}});
      break;
    case 14: std::printf("Unable to get a proper response\n"); break;
    case 15:
      listingmessage(L{
          {0, "VEQ3 is unable to estimate covariance components for the model specified. It is"},
          {0, "likely that either:"},
          {-1, ""},
          {0, "    1. one or more of the variance components is very close to zero and the"},
          {0, "       reliability of the associated random effect is also close to zero, or"},
          {0, "    2. there is a collinearity or multicollinearity among the random effects. In"},
          {0, "       this case, the estimated correlations among the random effects would"},
          {0, "       be close to 1.0, or"},
          {-1, ""},
          {0, "The model should be respecified.  One (or more) of the random effects must be"},
          {0, "either deleted from the model or treated as fixed."}});
      break;
    case 16:
      listingmessage(L{{0, "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared"},
                       {0, "to a constant, or delete one or more of the random effects from the model."}});
      break;
    case 17: std::printf("There are no fixed effects!!\n"); break;
    case 18:
      listingmessage(L{{0, "The level-1 weight matrix is near singular.  You may wish to simplify the model by:"},
                       {0, "a) reducing the number of categories;"},
                       {0, "b) reducing the number of random effects."}});
      break;
    default: std::printf("Bad exit code %d\n", code); break;
  }
  // Pushes out buffered console text before the exit goes on, which matters when output is
  // redirected.
  std::fflush(stdout);
}

void finishlisting3(int code) {
  // The console must not be closed, and a null outfile means the listing was already finished.
  if (!outfile || outfile == stdout || listingisconsole()) return;
  // A non-linear or category run is cut when it fails or stands outside an imputation series. With
  // mirun set, code 0 leaves the length alone and code 12 cuts; a linear run is never cut.
  const bool cut = (code != 0 || !cmdopts.mirun) && (runflags.pqlrun || runflags.catrun);
  if (cut) {
    // Text left behind by an earlier macro pass that rewrote the listing in place goes.
    std::fflush(outfile);
    // The flush has to come first, because ftruncate works on the descriptor and bypasses the
    // stream's buffer. If the last pass stopped at byte 7500 of a 9000-byte listing, 7500 bytes
    // remain. A failed ftell returns -1 and skips the cut.
    long pos = std::ftell(outfile);
    if (pos >= 0) (void)!ftruncate(fileno(outfile), pos);
  }
  // The page of every finished run is closed, linear and imputation runs too; a failed linear
  // run's listing is left as written.
  if (htmlmode && (cut || code == 0)) std::fputs("</body></html>\n", outfile);
  // The listing of a failed run, with its message, replaces the previous one like a finished one.
  FILE* fp = outfile;
  // Cleared before the close, so that an exit raised while closing returns at the first test
  // above.
  outfile = nullptr;
  closeoutput(fp);
}

void finishstate3(int code) {
  if (!cmdopts.mirun) return;
  if (cmdopts.milast && code != 0) {
    // The runs recorded so far are averaged; this one counts as failed.
    miaverage(0);
    // miaverage closes the state file and clears the pointer itself, so this acts only if the file
    // is still open.
    if (runfiles.statefile) std::fclose(runfiles.statefile);
    runfiles.statefile = nullptr;
    return;
  }
  // A successful last run has already averaged at the end of its fit, and a run that never opened
  // the state file has no flag to record.
  if (cmdopts.milast || !runfiles.statefile) return;
  FILE* sf = runfiles.statefile;
  // Detached before the write, so that if the fatalexit below leads back into this function it
  // finds no file and returns.
  runfiles.statefile = nullptr;
  if (!endstaterun(sf, cmdopts.runnumber, code, runfiles.statelength, cmdopts.misuccess)) fatalexit(5);
}

void registerexit3() {
  progname = "VEQ3";
  sigma2symbol = "sigma_squared";
  optstring = "ei:m:n:p:r:wvEI:M:N:P:R:WV";
  // Resets every hook to its default first, so none from an earlier registration survives.
  exithooks = ExitHooks{};
  exithooks.message = exitmessage3;
  exithooks.finishlisting = finishlisting3;
  exithooks.finishstate = finishstate3;
  exithooks.closefiles = [] {
    if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
    runfiles.mdmfile = nullptr;
    if (runfiles.statefile) std::fclose(runfiles.statefile);
    runfiles.statefile = nullptr;
  };
}

// Must run before any result is recorded, since it sets both the file and the length that
// finishstate3 relies on.
void beginstatefile() {
  if (cmdopts.runnumber == 0) {
    // The state file is shared by the runs of a series and updated in place, so it is not
    // written under a temporary name.
    FILE* sf = std::fopen(kStateFileName, "w+b");
    if (!sf) fatalexit(5);
    runfiles.statefile = sf;
    // Zeroed before the header is written, so the new file starts with no run marked successful.
    std::memset(cmdopts.misuccess, 0, sizeof cmdopts.misuccess);
    writestatehead(sf, cmdopts.misuccess);
    // The header is 132 bytes, a 4-byte count and 128 flags; results follow it.
    runfiles.statelength = kStateHeaderLength;
    cmdopts.mifirst = 0;
    return;
  }
  // Opened for update because "w+b" would empty the file and lose the results of earlier runs.
  FILE* sf = openfile(kStateFileName, "r+b");
  runfiles.statefile = sf;
  // Counts this run in before it has any result: the third run reads 2 and stores 3.
  runfiles.statelength = writestatecount(sf, readstatecount(sf, kStateFileName) + 1);
}

}  // namespace veq3
