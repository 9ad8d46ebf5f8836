#include "veq2/estimation/fitobserver.h"

namespace veq2 {

FitObserver& fitobserver() { return veq::run::observerslot<FitObserver>().get(); }

void attachobserver(FitObserver* observer) { veq::run::observerslot<FitObserver>().attach(observer); }

}  // namespace veq2
