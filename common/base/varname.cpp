#include "common/base/varname.h"

#include <cstring>

namespace veq {

const VarName13 blankname = {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\0'}};

void leftname(char* slot) {
  if (std::strncmp(slot, blankname.c, 12) == 0) return;
  // Guard on an all-blank first 8 places, which the shifting below could never leave.
  for (int guard = 0; slot[0] == ' ' && guard < 8; ++guard) {
    std::memmove(slot, slot + 1, 7);
    slot[7] = '\0';
  }
  slot[8] = '\0';
}

}  // namespace veq
