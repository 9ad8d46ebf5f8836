// POSIX-style option parser over a fixed option string.
#pragma once

namespace veq {

struct OptState {
  int optind = 1;
  int optpos = 1;
  const char* optarg = nullptr;
  int optopt = 0;
};
extern OptState opt;

// The option string of the program ("ei:m:n:p:r:vwEI:M:N:P:R:VW" for VEQ2); a letter followed
// by ':' takes an argument.
extern const char* optstring;

// Returns the next option letter, '?' on an error (after its message), or -1 at the end.
int getopt(int argc, char* const* argv);

// Option -p: "l" idle priority, "h" high priority, anything else no change. Raising priority
// needs privileges; a refusal is ignored.
void setprocesspriority(const char* arg);

}  // namespace veq
