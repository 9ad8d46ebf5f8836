/*
 * Keeps one pointer to the observer in force; each binding restores its predecessor, so bindings
 * must nest.
 */
#include "veqzuk/estimation/fitreports.h"

namespace veqzuk {

namespace {
FitReports silent;
FitReports* current = &silent;
}  // namespace

FitReports& reports() { return *current; }

ReportsBinding::ReportsBinding(FitReports& r) : previous(current) { current = &r; }
ReportsBinding::~ReportsBinding() { current = previous; }

}  // namespace veqzuk
