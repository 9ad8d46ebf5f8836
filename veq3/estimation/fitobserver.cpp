#include "veq3/estimation/fitobserver.h"

namespace veq3 {

FitObserver& fitobserver() { return veq::run::observerslot<FitObserver>().get(); }

void attachobserver(FitObserver* observer) { veq::run::observerslot<FitObserver>().attach(observer); }

}  // namespace veq3
