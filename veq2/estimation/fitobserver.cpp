#include "veq2/estimation/fitobserver.h"

namespace veq2 {

namespace {
FitObserver* attached = nullptr;
}  // namespace

FitObserver& fitobserver() {
  static FitObserver silent;
  return attached ? *attached : silent;
}

void attachobserver(FitObserver* observer) { attached = observer; }

}  // namespace veq2
