/*
 * Attaches and hands out the fits' observer, both through the same BoundObserver instantiation.
 */
#include "veq3/estimation/fitobserver.h"

namespace veq3 {

FitObserver& fitobserver() { return veq::run::BoundObserver<FitObserver>::current(); }

void attachobserver(FitObserver* observer) { veq::run::BoundObserver<FitObserver>::attach(observer); }

}  // namespace veq3
