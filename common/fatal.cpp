#include "common/fatal.h"
#include "common/outfiles.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "common/output.h"
#include "common/runinit.h"
#include "common/scratch.h"

namespace veq {

ExitHooks exithooks;
std::string progname = "VEQ2";
std::string sigma2symbol = "sigma_squared";
int pausesecs = 0;
int waitcount = 0;

void fatalexit(int code, const std::string& text) {
  // A signal breaks a blocked read, which its reader then takes for the end of the file: a
  // pending termination request is the true reason the run ends, and it never ends with 0.
  checkinterrupt();
  throw FatalExit(code, text);
}

void listedexit(const std::string& reason) {
  fatalexit(kExitMessage, outfile && outfile != stdout ? reason : std::string());
}

namespace {

// One line of a listing message: its indent and text; a null text is an extra line break.
struct MsgLine {
  int indent;
  const char* text;
};

}  // namespace

// Writes a listing message: a line break, then each line followed by a line break. The lines go
// to the console too (each ended with "\n"), unless the listing is the console.
void listingmessage(const std::vector<std::pair<int, std::string>>& lines) {
  if (outfile) {
    outnewline(outfile);
    for (const auto& [indent, text] : lines) {
      if (indent >= 0) {
        outindent(outfile, indent);
        std::fputs(text.c_str(), outfile);
      }
      outnewline(outfile);
    }
    std::fflush(outfile);
  }
  // The reason a run ended is shown where the user is looking, whatever the listing is.
  if (outfile != stdout) {
    for (const auto& [indent, text] : lines) {
      if (indent >= 0) {
        for (int i = 0; i < indent; ++i) std::fputc(' ', stdout);
        std::fputs(text.c_str(), stdout);
      }
      std::fputc('\n', stdout);
    }
  }
}

namespace {
// The message of the program's own table, else VEQ2's.
void sayexit(int code, const std::string& text) {
  if (exithooks.message) exithooks.message(code, text);
  else exitmessage(code, text);
}
}  // namespace

void exitmessage(int code, const std::string& text) {
  const char* t = text.c_str();
  using L = std::vector<std::pair<int, std::string>>;
  switch (code) {
    case 0:
    case 100:
      if (!text.empty()) std::printf("%s\n", t);
      break;
    case 1: std::printf(" %s is an empty file\n", t); break;
    case 2: std::printf(" No more level-%s groups left for analysis!\n", t); break;
    case 3: std::printf(" Out of memory. Please run a smaller problem\n"); break;
    case 4: std::printf(" Unexpected end of file on read\n"); break;
    case 5: std::printf(" Unable to write. Full disk?\n"); break;
    case 6: std::printf(" Unable to open temp file\n"); break;
    case 7: std::printf(" Data do not match format at:\n%s\n", t); break;
    case 8: std::printf(" Error in command file at line %s\n", t); break;
    case 9: std::printf("%s does not exist\n", t); break;
    case 10: std::printf("Level 1 variables must be specified in the order given in the mdm file\n"); break;
    case 11:
      listingmessage(L{{0, "There is a problem in the fixed portion of the model.  A near singularity is"},
                       {0, "likely.  Possible sources are a collinearity or multicollinearity among the"},
                       {0, "predictors.  We suggest that you examine a correlation matrix among the fixed"},
                       {0, "effect predictors."}});
      break;
    case 12:
      listingmessage(L{{0, "Matrix " + text + " is not invertible. Unable to continue"}});
      break;
    case 13: std::printf("Sum of level-%1.1s weights is zero. Unable to continue\n", t); break;
    case 14:
      listingmessage(L{
          {0, progname + " is unable to estimate covariance components for the model specified. It is"},
          {0, "likely that either:"},
          {4, "1. one or more of the variance components is very close to zero and the"},
          {7, "reliability of the associated random effect is also close to zero, or"},
          {4, "2. there is a collinearity or multicollinearity among the random effects. In"},
          {7, "this case, the estimated correlations among the random effects would"},
          {7, "be close to 1.0, or"},
          {4, "3. one or more of the OLS level-1 regressions produced extreme values."},
          {7, "Review the OLS estimates for all groups. If this is the source of the"},
          {7, "problem, use the fixtau=5 option to manually reset the tau(0) matrix."},
          {-1, ""},
          {0, "The model should be respecified.  One (or more) of the random effects must be\n"},
          {0, "either deleted from the model or treated as fixed."}});
      break;
    case 15: std::printf("Unable to get a proper response\n"); break;
    case 16:
      listingmessage(L{{0, progname + " is unable to compute starting values based on the specified model."},
                       {0, "Every level-1 predictor matrix is near singular."},
                       {0, "1) Center one or more level-1 predictors."},
                       {0, "2) One (or more) of the random effects should be either deleted from the model"},
                       {0, "   or treated as fixed."}});
      break;
    case 17: std::printf("Program interrupted by user\n"); break;
    case 18:
      listingmessage(L{{0, "There are no degrees of freedom to estimate sigma_squared. Set " + sigma2symbol},
                       {0, "to a constant, or delete one or more of the random effects from the model."}});
      break;
    case 19: std::printf("There are no fixed effects!!\n"); break;
    case 20:
      listingmessage(L{{0, "The level-1 weight matrix is near singular.  You may wish to simplify the"},
                       {0, "model by:"},
                       {0, "a) reducing the number of categories;"},
                       {0, "b) reducing the number of random effects."}});
      break;
    default: std::printf("Bad exit code %d\n", code); break;
  }
  std::fflush(stdout);
}

int finishrun(int code, const std::string& text) {
  int exitvalue = code;
  sayexit(code, text);
  try {
    if (exithooks.finishlisting) exithooks.finishlisting(code);
  } catch (const FatalExit& e) {
    // The listing could not be completed: a run that had succeeded now fails with the write code.
    sayexit(e.code, e.text);
    if (exitvalue == 0) exitvalue = e.code;
  }
  try {
    if (exithooks.finishstate) exithooks.finishstate(code);
  } catch (const FatalExit& e) {
    // The state file could not be written: report it and go on with the clean-up.
    sayexit(e.code, e.text);
    exitvalue = e.code;
  }
  removescratch();
  // A listing left open is an unfinished output: discardoutputs closes and removes it.
  if (outfile && !outputtarget(outfile).empty()) outfile = nullptr;
  discardoutputs();
  if (exithooks.closefiles) exithooks.closefiles();
  if (outfile && outfile != stdout) {
    std::fclose(outfile);
  }
  outfile = nullptr;
  waitcount += 1;
  removetempnames();
  std::fflush(stdout);
  if (waitcount != 0) pausesec();
  return exitvalue;
}

void pausesec() {
  // -nowait (pausesecs 0) means no pause at all: a series of runs is not held up for nothing.
  if (pausesecs <= 0) return;
  // A real sleep in place of a busy wait, ending at the same moment: the first time the whole
  // seconds of the process clock exceed those at the start by more than pausesecs.
  const long s = pausesecs;
  const long t0 = static_cast<long>(processseconds());
  while (static_cast<unsigned long>(static_cast<long>(processseconds()) - t0) <= static_cast<unsigned long>(s)) {
    double now = processseconds();
    double next = static_cast<double>(static_cast<long>(now) + 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(next - now + 0.001));
  }
}

void hitreturn() {
  std::printf("Hit return to continue ");
  std::fflush(stdout);
  checkinterrupt();
  // An interrupt breaks the read (the handlers do not restart it) and ends the run here.
  (void)std::getchar();
  checkinterrupt();
}

}  // namespace veq
