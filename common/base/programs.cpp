#include "common/base/programs.h"

#include <algorithm>
#include <cstring>

namespace veq {

const ProgramSpec* programbymagic(const char* magic) {
  for (const ProgramSpec& s : programspecs())
    if (std::memcmp(magic, s.magic, 6) == 0 || (s.oldmagic && std::memcmp(magic, s.oldmagic, 6) == 0)) return &s;
  return nullptr;
}

int equations(const ProgramSpec& p) { return *std::max_element(std::begin(p.equationof), std::end(p.equationof)); }

}  // namespace veq
