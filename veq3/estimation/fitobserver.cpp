#include "veq3/estimation/fitobserver.h"

namespace veq3 {

namespace {
FitObserver* attached = nullptr;
}  // namespace

FitObserver& fitobserver() {
  static FitObserver silent;
  return attached ? *attached : silent;
}

void attachobserver(FitObserver* observer) { attached = observer; }

}  // namespace veq3
