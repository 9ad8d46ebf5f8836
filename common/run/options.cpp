/*
 * Turns a command line into a RunOptions record and prepares standard input for a run.
 * parserunoptions resets the shared scan state in opt, then calls getopt until it returns -1; the
 * words left over become the file names. Some options act at once on process-wide settings such as
 * the pause and the priority. templateorresponse later tells a template from a file of answers by
 * its first line.
 */
#include "common/run/options.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "common/run/fatal.h"
#include "common/run/scratch.h"
#include "common/base/version.h"

namespace veq {

OptState opt;
const char* optstring = "ei:m:n:p:r:vwEI:M:N:P:R:VW";

namespace {
// Steps through letters sharing one word: for "-ev", optpos goes from 1 to 2 after e, and after v
// the terminator moves optind on and resets optpos to 1.
void advance(int argc, char* const* argv) {
  opt.optpos += 1;
  if (opt.optind < argc && argv[opt.optind][opt.optpos] == '\0') {
    opt.optind += 1;
    opt.optpos = 1;
  }
}
}  // namespace

int getopt(int argc, char* const* argv) {
  // Position 1 means a new word starts, so the end-of-options tests belong here and not in the
  // middle of a cluster.
  if (opt.optpos == 1) {
    if (opt.optind >= argc) return -1;
    const char* a = argv[opt.optind];
    if (a[0] != '-' || a[1] == '\0') return -1;
    if (std::strcmp(a, "--") == 0) {
      opt.optind += 1;
      return -1;
    }
    if (std::strcmp(a, "--help") == 0) {
      opt.optind += 1;
      return 'h';
    }
  }
  const char* a = argv[opt.optind];
  int c = static_cast<unsigned char>(a[opt.optpos]);
  opt.optopt = c;
  // strchr would find a colon in optstring, and also its terminating null, so neither may count as
  // an option letter.
  const char* p = (c == ':' || c == '\0') ? nullptr : std::strchr(optstring, c);
  if (!p && c == 'h') {
    advance(argc, argv);
    opt.optarg = nullptr;
    return 'h';
  }
  if (!p) {
    std::printf("illegal option -- %c\n", c);
    advance(argc, argv);
    return '?';
  }
  if (p[1] == ':') {
    opt.optind += 1;
    // The argument is the rest of the word or else the whole next word: "-mi5" and "-m i5" both
    // give "i5".
    if (a[opt.optpos + 1] != '\0') {
      opt.optarg = a + opt.optpos + 1;
    } else if (opt.optind >= argc) {
      std::printf("option requires an argument -- %c\n", c);
      opt.optpos = 1;
      return '?';
    } else {
      opt.optarg = argv[opt.optind];
      opt.optind += 1;
    }
    opt.optpos = 1;
    return c;
  }
  advance(argc, argv);
  opt.optarg = nullptr;
  return c;
}

void setprocesspriority(const char* arg) {
  // -1 is also a valid priority, so errno must be cleared first to tell it from a failure.
  errno = 0;
  int cur = getpriority(PRIO_PROCESS, 0);
  if (cur == -1 && errno != 0) {
    std::printf("\nUnable to get priority class");
    return;
  }
  if (arg[0] == 'l') (void)::setpriority(PRIO_PROCESS, 0, 19);
  else if (arg[0] == 'h') (void)::setpriority(PRIO_PROCESS, 0, -10);
}

RunOptions parserunoptions(int argc, char** argv, const char* name, void (*optionr)(const char*),
                           void (*usage)(const char*), void (*help)(const char*)) {
  RunOptions o;
  opt = OptState{};
  int c;
  while ((c = getopt(argc, argv)) != -1) {
    switch (c) {
      case 'e':
      case 'E':
        o.milast += 1;
        break;
      case 'i':
      case 'I':
        if (opt.optarg[0] == '0') o.inmemory = 0;
        else o.inmemory += 1;
        break;
      case 'm':
      case 'M': {
        if (opt.optarg[0] != 'i') break;
        const char* digits = opt.optarg + 1;
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(digits, &end, 10);
        // "-mi" without digits means run 0.
        if (end == digits) n = 0;
        if (errno != 0 || n < 0 || n > 127) {
          std::printf("The multiple imputation run number must be between 0 and 127\n");
          usage(argv[0]);
        }
        o.mirun = 1;
        o.runnumber = static_cast<int>(n);
        break;
      }
      case 'n':
      case 'N':
        // "-nowait" arrives as option n with argument "owait"; a later -w sets the pause again.
        if (strncasecmp(opt.optarg, "owait", 5) == 0) pausesecs = 0;
        break;
      case 'p':
      case 'P': setprocesspriority(opt.optarg); break;
      case 'r':
      case 'R': optionr(opt.optarg); break;
      case 'v':
      case 'V': std::printf("%s version %s\n\n", name, kVersionText); break;
      case 'w':
      case 'W':
        o.exitwait += 1;
        waitcount += 1;
        pausesecs = 3;
        break;
      case 'h':
        if (help) help(argv[0]);
        usage(argv[0]);
        break;
      default: usage(argv[0]);
    }
  }
  if (o.milast && !o.mirun) {
    std::printf("-e (last multiple imputation) specified, but -m (multiple imputation) was not!\n");
    fatalexit(kExitMessage);
  }
  // The last run's number is the run's own, whichever of -e and -m comes first.
  if (o.milast) o.milastindex = o.runnumber;
  // Scanning stops at the first plain word, so options placed after it are not parsed.
  if (opt.optind < argc) o.mdmname = argv[opt.optind];
  if (opt.optind + 1 < argc) o.cmdname = argv[opt.optind + 1];
  return o;
}

bool templateorresponse(const char* f, const char* header) {
  FILE* fp = openfile(f, "r");
  char line[80] = {0};
  if (!std::fgets(line, sizeof line, fp)) line[0] = '\0';
  std::fclose(fp);
  if (strncasecmp(line, header, std::strlen(header)) == 0) return true;
  // Without the header, the file becomes standard input, read from its start, so later prompts
  // take their answers from it.
  if (!std::freopen(f, "r", stdin)) {
    std::printf("Unable to open %s\n", f);
    fatalexit(kExitMessage);
  }
  return false;
}

}  // namespace veq
