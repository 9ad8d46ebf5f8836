/*
 * Ends a run by exception, after an installed check that may throw first.
 */
#include "common/base/fatal.h"

namespace veq {

void (*fatalcheck)(int code) = nullptr;
void (*reasonline)(const std::string& line) = nullptr;

void fatalexit(int code, const std::string& text) {
  if (fatalcheck) fatalcheck(code);
  throw FatalExit(code, text);
}

}  // namespace veq
