#include "common/run/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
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

// -h, --help: the usage line, asked for, is the whole run (no pause; code 0).
[[noreturn]] void help(const char* argv0) {
  std::printf(current->usage, argv0);
  pausesecs = 0;
  fatalexit(kExitOk);
}

// -r F: a creation template makes the run a build; any other file answers the questions.
void optionr(const char* f) {
  if (!templateorresponse(f, current->templateheader)) return;
  const RunJobFields job = current->jobfields();
  if (job.templatejob) *job.templatejob = 1;
  *job.buildjob = 1;
  *job.templatename = f;
  if (current->readtemplate) current->readtemplate(f);
}

}  // namespace

void closelisting() {
  FILE* fp = outfile;
  outfile = nullptr;
  closeoutput(fp);
}

void finishcutlisting(bool cut, bool closepage) {
  if (!outfile || outfile == stdout || listingisconsole()) return;
  if (cut) (void)cutlistinghere(outfile);
  if (closepage && htmlmode) std::fputs("</body></html>\n", outfile);
  closelisting();
}

void finishhtmllisting(int code) { finishcutlisting(false, code == kExitOk); }

void registerprogram(const ProgramEntry& entry) {
  progname = entry.progname;
  sigma2symbol = "sigma_squared";
  optstring = entry.optstring;
  exithooks = ExitHooks{};
  exithooks.table = entry.table;
  exithooks.finishlisting = entry.finishlisting ? entry.finishlisting : finishhtmllisting;
  exithooks.finishstate = entry.finishstate;
  exithooks.closefiles = entry.closefiles;
}

RunOptions parseprogramoptions(const ProgramEntry& entry, int argc, char** argv) {
  current = &entry;
  const RunOptions o = parserunoptions(argc, argv, entry.optionsname, optionr, usage, help);
  const RunJobFields job = entry.jobfields();
  if (!o.mdmname.empty()) *job.mdmname = o.mdmname;
  if (!o.cmdname.empty()) {
    *job.cmdname = o.cmdname;
    *job.cmdecho = o.cmdname;
  }
  if (entry.takeoptions) entry.takeoptions(o);
  return o;
}

namespace {

// A standard stream the caller closed (`<&-`) is opened on /dev/null, before any file is: the
// first file opened would take its descriptor, so that console answers came from that file, or
// console text went into it.
void keepstandardstreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) ::close(got);
  }
}

}  // namespace

int runprogram(const ProgramEntry& entry, int argc, char** argv) {
  keepstandardstreams();
  current = &entry;
  try {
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
      (void)parseprogramoptions(entry, argc, argv);
      const RunJobFields job = entry.jobfields();
      if (entry.choosejob) entry.choosejob();
      else askjob(*job.mdmname, job.templatejob ? *job.templatejob : 0, *job.buildjob, entry.noresponse,
                  entry.mdmprompt);
      if (*job.buildjob) entry.runbuild();
      entry.runanalysis();
      // The analysis ends the run through fatalexit; a return is a normal end, unless a
      // termination request came in meanwhile.
      checkinterrupt();
    } catch (const std::bad_alloc&) {
      fatalexit(kExitNoMemory);
    }
  } catch (const FatalExit& e) {
    return finishrun(e.code, e.text);
  }
  return finishrun(kExitOk, {});
}

}  // namespace veq
