/*
 * Hands the observer that the fits report to over to BoundObserver, which holds it.
 */
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

FitObserver& fitobserver() { return veq::run::BoundObserver<FitObserver>::current(); }

void attachobserver(FitObserver* observer) { veq::run::BoundObserver<FitObserver>::attach(observer); }

}  // namespace veq2
