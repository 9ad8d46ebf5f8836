#include "veq3/driver/entry.h"

#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fatal.h"
#include "common/interrupt.h"
#include "common/options.h"
#include "common/output.h"
#include "common/prompt.h"
#include "common/runinit.h"
#include "common/scratch.h"
#include "veq3/driver/exitcodes.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

namespace {

const char* const kTemplateHeader = "#VEQ3 MDM CREATION TEMPLATE";
constexpr int kScratchFiles = 7;
constexpr int kScratchFilesOnDisk = 3;

bool fileexists(const std::string& name) { return !name.empty() && access(name.c_str(), F_OK) == 0; }

[[noreturn]] void usage(const char* argv0) {
  std::printf("usage: %s [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n", argv0);
  fatalexit(100);
}

[[noreturn]] void notbuilt(const char* what) {
  fatalexit(100, std::string(what) + " is not available in this version of VEQ3.");
}

// -r F: an MDM creation template when its first line is the template header, else a response
// file that replaces the console input.
void optionr(const char* f) {
  FILE* fp = openfile(f, "r");
  char line[80] = {0};
  if (!std::fgets(line, sizeof line, fp)) line[0] = '\0';
  std::fclose(fp);
  if (strncasecmp(line, kTemplateHeader, std::strlen(kTemplateHeader)) == 0) {
    runfiles.templatejob = 1;
    runfiles.buildjob = 1;
    runfiles.templatename = f;
    notbuilt("Reading an MDM creation template");
  }
  if (!std::freopen(f, "r", stdin)) {
    std::printf("Unable to open %s\n", f);
    fatalexit(100);
  }
}

// -mi<n>: the run number indexes the 128 success flags of the state file, so only 0..127.
void optionm(const char* arg, const char* argv0) {
  if (arg[0] != 'i') return;
  const char* digits = arg + 1;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(digits, &end, 10);
  if (end == digits) n = 0;
  if (errno != 0 || n < 0 || n > 127) {
    std::printf("The multiple imputation run number must be between 0 and 127\n");
    usage(argv0);
  }
  cmdopts.mirun = 1;
  cmdopts.runnumber = static_cast<int>(n);
  if (n == 0) {
    cmdopts.mifirst = 1;
    std::memset(cmdopts.misuccess, 0, sizeof cmdopts.misuccess);
  }
}

}  // namespace

std::string askexistingfile(const char* againfmt, std::string name) {
  for (int tries = 0; !fileexists(name); ++tries) {
    if (tries >= kMaxAnswers) fatalexit(kExit3NoResponse);
    std::printf(againfmt, name.c_str());
    std::fflush(stdout);
    if (!readconsoleline(name)) name.clear();
  }
  return name;
}

void startup(int argc, char** argv) {
  // 1. The run flags.
  resetrunstate();
  outfile = nullptr;
  outname.clear();
  htmlmode = 0;
  waitcount = 0;
  pausesecs = 3;
  registerexit3();
  // 2. Signal handlers.
  installhandlers();
  // 3. Run initialisation.
  initrun();
  // 5.-7. Options and positional arguments.
  parseoptions(argc, argv);
}

void parseoptions(int argc, char** argv) {
  opt = OptState{};
  int c;
  while ((c = veq::getopt(argc, argv)) != -1) {
    switch (c) {
      case 'e':
      case 'E': cmdopts.milast += 1; break;
      case 'i':
      case 'I':
        if (opt.optarg[0] == '0') cmdopts.inmemory = 0;
        else cmdopts.inmemory += 1;
        break;
      case 'm':
      case 'M': optionm(opt.optarg, argv[0]); break;
      case 'n':
      case 'N':
        if (strncasecmp(opt.optarg, "owait", 5) == 0) pausesecs = 0;
        break;
      case 'p':
      case 'P': setprocesspriority(opt.optarg); break;
      case 'r':
      case 'R': optionr(opt.optarg); break;
      case 'v':
      case 'V': std::printf("%s version %s\n\n", "VEQ3", "7.01"); break;
      case 'w':
      case 'W':
        cmdopts.exitwait += 1;
        waitcount += 1;
        pausesecs = 3;
        break;
      default: usage(argv[0]);
    }
  }
  if (cmdopts.milast && !cmdopts.mirun) {
    std::printf("-e (last multiple imputation) specified, but -m (multiple imputation) was not!\n");
    fatalexit(100);
  }
  if (opt.optind < argc) runfiles.mdmname = argv[opt.optind];
  if (opt.optind + 1 < argc) {
    runfiles.cmdname = argv[opt.optind + 1];
    runfiles.cmdecho = runfiles.cmdname;
  }
}

namespace {

// One analysis pass up to the model: the MDM header, then the command file.
[[noreturn]] void analysispass() {
  runfiles.mdmname = askexistingfile("mdm file %s does not exist.\n Enter new file name: ", runfiles.mdmname);
  runfiles.mdmfile = openfile(runfiles.mdmname, "rb");
  if (runfiles.datasource.empty()) runfiles.datasource = runfiles.mdmname;
  if (!runfiles.cmdname.empty())
    runfiles.cmdname = askexistingfile("Batch file %s does not exist.\n Enter new file name: ", runfiles.cmdname);
  readmdmheader();
  if (!runfiles.cmdname.empty()) notbuilt("Reading a command file");
  notbuilt("The model dialogue");
}

}  // namespace

[[noreturn]] void dojob() {
  // 8. The choice of the job.
  if (runfiles.mdmname.empty() && !runfiles.templatejob) {
    if (askyesno("\nWill you be starting with raw data? ")) {
      runfiles.buildjob = 1;
    } else {
      std::string name;
      for (int tries = 0;; ++tries) {
        if (tries >= kMaxAnswers) fatalexit(kExit3NoResponse);
        std::printf("\nEnter name of MDM file: ");
        std::fflush(stdout);
        if (!readconsoleline(name) || name.empty()) continue;
        if (fileexists(name)) break;
        std::printf(" %s does not exist.", name.c_str());
      }
      runfiles.mdmname = name;
    }
  }
  // 9. The build.
  if (runfiles.buildjob) notbuilt("The MDM build");
  // 10. The scratch files of the estimation.
  runfiles.datasource.clear();
  const int nscratch = kScratchFiles + (cmdopts.inmemory ? 0 : kScratchFilesOnDisk);
  for (int i = 0; i < nscratch; ++i) openscratch();
  analysispass();
}

int runmain(int argc, char** argv) {
  try {
    startup(argc, argv);
    dojob();
  } catch (const FatalExit& e) {
    return finishrun(e.code, e.text);
  }
}

}  // namespace veq3
