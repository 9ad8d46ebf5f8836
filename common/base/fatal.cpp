#include "common/base/fatal.h"

namespace veq {

void (*fatalcheck)() = nullptr;

void fatalexit(int code, const std::string& text) {
  if (fatalcheck) fatalcheck();
  throw FatalExit(code, text);
}

}  // namespace veq
