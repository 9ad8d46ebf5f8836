// The cancellation point of long loops in the numerical kits: the run machinery installs its
// check (a pending interrupt ends the run there); with none installed, polling does nothing.
#pragma once

namespace veq {

extern void (*cancelcheck)();

inline void pollcancel() {
  if (cancelcheck) cancelcheck();
}

}  // namespace veq
