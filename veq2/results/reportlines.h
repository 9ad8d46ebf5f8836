// Line pieces that the report routines of the listing share.
#pragma once
#include <cstdio>
#include <string>

#include "common/report/output.h"
#include "common/report/report.h"

namespace veq2 {

// The listing's line break: "<br>\n" in HTML, "\n" in text.
inline void nl() { veq::outnewline(veq::outfile); }
// A rule of n dashes on a line of its own, after one blank.
inline void dashes(int n) { veq::rule(veq::outfile, n); }

}  // namespace veq2
