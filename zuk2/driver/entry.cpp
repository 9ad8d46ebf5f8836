#include "zuk2/driver/entry.h"

#include <cstdio>

namespace zuk2 {

int runmain(int, char**) {
  std::fputs("zuk2: not built yet\n", stderr);
  return 100;
}

}  // namespace zuk2
