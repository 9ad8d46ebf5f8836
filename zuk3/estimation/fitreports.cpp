/*
 * Holds a pointer to the bound observer; nested bindings must end in reverse order to restore it.
 */
#include "zuk3/estimation/fitreports.h"

namespace zuk3 {

namespace {
FitReports silent;
FitReports* current = &silent;
}  // namespace

FitReports& reports() { return *current; }

ReportsBinding::ReportsBinding(FitReports& r) : previous(current) { current = &r; }
ReportsBinding::~ReportsBinding() { current = previous; }

}  // namespace zuk3
