/*
 * Owns the single graph request and the style table, and puts the request back to its defaults at
 * two depths. resetgraphspec rebuilds the whole request, while graphcommandreset clears the
 * choices of one command and leaves the axis ranges and definition slots for the next graph. Both
 * end by filling z1values and z2values with kMissing, because a plain 0 would pass for a value the
 * user typed.
 */
#include "wveq/graphs/graphspec.h"

#include "wveq/graphs/curves.h"
#include "wveq/model/document.h"
#include "wveq/model/shared.h"

namespace wveq {

GraphSpec graphspec;
SeriesStyles series;

namespace {
// A new model resets the graph state (every part of it: see curves.cpp).
[[maybe_unused]] const bool kGraphResetRegistered = (onreset(ResetScope::model, resetgraphstate), true);
}  // namespace

// The table is indexed by code - 700, so its order must follow GraphCode: 709 (kZTwoActual) gives
// entry 9, "Use the two actual values".
const char* graphcodetext(int code) {
  static constexpr const char* kTexts[] = {"10th to 90th percentiles",
                                           "5th to 95th percentiles",
                                           "25th to 75th percentiles",
                                           "+/- 2 s.e.'s",
                                           "Entire range",
                                           "25th and 75th percentiles",
                                           "25th/50th/75th percentiles",
                                           "Averaged lower/upper quartiles",
                                           "Choose up to 6 values",
                                           "Use the two actual values",
                                           "Choose one or 2 values",
                                           "First ten groups",
                                           // the dialog's own abbreviation of "specified"
                                           "Random sample of sp" "ec'd prob",
                                           "All groups",
                                           "25th/50th/75th percentiles",
                                           "Above/Below 50th percentile"};
  return code >= 700 && code <= 715 ? kTexts[code - 700] : "";
}

void resetgraphspec() {
  graphspec = GraphSpec{};
  graphspec.z1values.fill(kMissing);
  graphspec.z2values.fill(kMissing);
}

// A field added to GraphSpec survives from one command to the next unless it is also reset here.
void graphcommandreset() {
  GraphSpec& s = graphspec;
  s.linestyle = 1;
  s.residtype = 1;
  s.plottype = kPlotLine;
  s.graphkind = kGraphNone;
  s.smoothx = 0;
  s.xlevel = s.xvar = -1;
  s.xdichot = 0;
  s.xrange = 0;
  s.z1level = s.z1var = -1;
  s.z1dichot = s.z1range = 0;
  s.z2level = s.z2var = -1;
  s.z2dichot = s.z2range = 0;
  s.catlevel = -1;
  s.catmembers.clear();
  s.grouplevel = 0;
  s.xlegend.clear();
  s.ylegend.clear();
  s.graphtitle.clear();
  s.refcatname = "Ref";
  s.z1values.fill(kMissing);
  s.z2values.fill(kMissing);
}

// The count starts at 1 for the reference category and skips entry 0: members {-1, 2, -1, 4} give
// 3.
int categorycount() {
  if (graphspec.catlevel == -1) return 0;
  int c = 1;
  for (size_t k = 1; k < graphspec.catmembers.size(); ++k)
    if (graphspec.catmembers[k] != -1) ++c;
  return c;
}

}  // namespace wveq
