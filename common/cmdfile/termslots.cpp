/*
 * Prints a message to standard output, then ends the run.
 */
#include "common/cmdfile/termslots.h"

#include <cstdio>

#include "common/run/fatal.h"

namespace veq {

void modeltoobig() {
  std::printf("Model is too big for the program!\n");
  fatalexit(kExitMessage);
}

}  // namespace veq
