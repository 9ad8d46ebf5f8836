#include "veq4/driver/entry.h"

#include <cstdio>

namespace veq4 {

int runmain(int, char**) {
  std::fputs("veq4: not built yet\n", stderr);
  return 100;
}

}  // namespace veq4
