#include "common/run/entry.h"

#include <cstdio>
#include <string>

#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/options.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"

namespace veq {

namespace {

// The program being run: the option callbacks reach its texts and files through it.
const ProgramEntry* current = nullptr;

[[noreturn]] void usage(const char* argv0) {
  std::printf(current->usage, argv0);
  fatalexit(kExitMessage, current->usageexit);
}

// -r F: a creation template makes the run a build; any other file answers the questions.
void optionr(const char* f) {
  if (!templateorresponse(f, current->templateheader)) return;
  const RunJobFields job = current->jobfields();
  *job.templatejob = 1;
  *job.buildjob = 1;
  *job.templatename = f;
}

}  // namespace

void closelisting() {
  FILE* fp = outfile;
  outfile = nullptr;
  closeoutput(fp);
}

void finishhtmllisting(int code) {
  if (!outfile || outfile == stdout || listingisconsole()) return;
  if (code == kExitOk && htmlmode) std::fputs("</body></html>\n", outfile);
  closelisting();
}

void registerprogram(const ProgramEntry& entry) {
  progname = entry.progname;
  sigma2symbol = "sigma_squared";
  optstring = entry.optstring;
  exithooks = ExitHooks{};
  exithooks.table = entry.table;
  exithooks.finishlisting = entry.finishlisting ? entry.finishlisting : finishhtmllisting;
  exithooks.closefiles = entry.closefiles;
}

int runprogram(const ProgramEntry& entry, int argc, char** argv) {
  current = &entry;
  try {
    entry.resetfiles();
    outfile = nullptr;
    outname.clear();
    htmlmode = 0;
    waitcount = 0;
    pausesecs = entry.pausesecs;
    registerprogram(entry);
    installhandlers();
    initrun();
    const RunOptions o = parserunoptions(argc, argv, entry.optionsname, optionr, usage);
    const RunJobFields job = entry.jobfields();
    *job.mdmname = o.mdmname;
    *job.cmdname = o.cmdname;
    *job.cmdecho = o.cmdname;
    askjob(*job.mdmname, *job.templatejob, *job.buildjob, entry.noresponse, entry.mdmprompt);
    if (*job.buildjob) entry.runbuild();
    entry.runanalysis();
  } catch (const FatalExit& e) {
    return finishrun(e.code, e.text);
  }
  // The analysis ends the run through fatalexit; a return is a normal end.
  return finishrun(kExitOk, {});
}

}  // namespace veq
