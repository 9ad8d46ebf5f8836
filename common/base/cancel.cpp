#include "common/base/cancel.h"

namespace veq {

void (*cancelcheck)() = nullptr;

}  // namespace veq
