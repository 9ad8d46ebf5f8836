/*
 * Parses the command line one option letter per call and sets the process priority. The place
 * reached is kept between calls in the shared opt: optind is the argument and optpos the character
 * within it, so -vw comes out over two calls.
 */
#include "common/options.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veq {

OptState opt;
const char* optstring = "ei:m:n:p:r:vwEI:M:N:P:R:VW";

namespace {
void advance(int argc, char* const* argv) {
  opt.optpos += 1;
  if (opt.optind < argc && argv[opt.optind][opt.optpos] == '\0') {
    opt.optind += 1;
    opt.optpos = 1;
  }
}
}  // namespace

int getopt(int argc, char* const* argv) {
  if (opt.optpos == 1) {
    if (opt.optind >= argc) return -1;
    const char* a = argv[opt.optind];
    if (a[0] != '-' || a[1] == '\0') return -1;
    if (std::strcmp(a, "--") == 0) {
      opt.optind += 1;
      return -1;
    }
  }
  const char* a = argv[opt.optind];
  int c = static_cast<unsigned char>(a[opt.optpos]);
  opt.optopt = c;
  // strchr would find ':' as a marker and '\0' as the string's terminator, so neither may reach
  // it.
  const char* p = (c == ':' || c == '\0') ? nullptr : std::strchr(optstring, c);
  if (!p) {
    std::printf("illegal option -- %c\n", c);
    advance(argc, argv);
    return '?';
  }
  if (p[1] == ':') {
    opt.optind += 1;
    // -m5 takes "5" from the same word, while -m 5 takes the next one.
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
  // -1 is also a valid priority, so errno must be cleared first to tell a failure apart.
  errno = 0;
  int cur = getpriority(PRIO_PROCESS, 0);
  if (cur == -1 && errno != 0) {
    std::printf("\nUnable to get priority class");
    return;
  }
  if (arg[0] == 'l') (void)::setpriority(PRIO_PROCESS, 0, 19);
  else if (arg[0] == 'h') (void)::setpriority(PRIO_PROCESS, 0, -10);
}

}  // namespace veq
