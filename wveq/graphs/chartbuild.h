// The charts of the graph pages: which curves of the CurveSet a chart shows, its data sets and
// plots, its ranges, axes and tick labels, its titles and legends, built the first time a chart
// is made and brought up to date after a new curve computation or a page turn. Everything goes
// through the chart library of chartlib.h; nothing here needs a window.
#pragma once
#include <string>
#include <vector>

namespace wveq {

// The curves of one chart: the first curve, how many (M), and the points per curve.
struct ChartCurves {
  int index = 0;       // K
  int first = 0;       // the first curve in the CurveSet
  int count = 0;       // M
  int points = 0;      // points per curve
  bool empty = false;  // an eight-chart page's chart past the last one: shows nothing
};
ChartCurves chartcurves(int slot);

// The axes of a chart.
struct ChartRanges {
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  double xstep = 0, ystep = 0;
  int xminor = 4;
  int xformat = 2, yformat = 2;  // decimals of the numeric tick labels
  bool xtext = false;            // text tick labels (a dichotomous X)
};
// The ranges of a chart of M curves from its data ranges; kind 1 passes the data set's ranges
// and the sum of all y values. Shows the range messages and resets the limits of GraphSpec that
// were refused.
ChartRanges chartranges(int M, double dxmin, double dxmax, double dymin, double dymax, double ysum, int points);

// Titles: of the x axis, of the y axis, and the unit label of chart index K ("Lev-id ...").
std::string chartxtitle();
std::string chartytitle();
std::string chartunitlabel(int K);

// Builds the chart of slot s (first: it has no objects yet) or brings it up to date. Returns false
// when the chart was left alone.
bool buildchart(int slot, bool first);
// The legend of the header strip of an eight-chart page: the id, 0 when there are no texts.
int chartlabels(int headerchart);

inline constexpr const char* kMsgXMaxBelowMin = "x-axis was specified with a maximum < minimum.  Resetting to defaults";
inline constexpr const char* kMsgYMaxBelowMin = "y-axis was specified with a maximum < minimum.  Resetting to defaults";
inline constexpr const char* kMsgNoXVariation =
    "There doesn't seem to be any x-axis variation within the specified range.  Please try selecting the entire range "
    "of the x-focus and go from there.";

}  // namespace wveq
