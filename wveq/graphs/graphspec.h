// The graph request (GraphSpec) that the graph dialogs fill and the curve routines and the chart
// builder read, the texts of its codes, and the series styles that reset at every graph command.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace wveq {

// Graph kinds.
enum GraphKind : int {
  kGraphNone = 0,
  kGraphModel = 1,
  kGraphLevel1 = 2,
  kGraphData2 = 3,
  kGraphData3 = 4,
  kGraphBox2 = 6,
  kGraphBox3 = 7,
  kGraphResidBox = 15,
  kGraphResidPred = 16,
  kGraphCi = 17,
};
// Plot types.
enum PlotType : int { kPlotLine = 3, kPlotLineMarker = 4, kPlotScatter = 5, kPlotBox = 6, kPlotCi = 7 };

// The codes of the choices (their texts: graphcodetext).
enum GraphCode : int {
  kX10to90 = 700,
  kX5to95 = 701,
  kX25to75 = 702,
  kX2se = 703,
  kXEntire = 704,
  kZ25and75 = 705,
  kZ25to75 = 706,
  kZAveraged = 707,
  kZChoose6 = 708,
  kZTwoActual = 709,
  kZChoose2 = 710,
  kFirstTen = 711,
  kRandomSample = 712,
  kAllGroups = 713,
  kZQuartiles = 714,
  kZHalves = 715,
};
// The text of a code 700-715 ("" for another number).
const char* graphcodetext(int code);

constexpr double kComputedMin = 2.2250738585072014e-308;
constexpr double kComputedMax = 1.7976931348623157e308;
constexpr int kTransformSlots = 5;

// One definition slot of the buttons "1" to "5": the level and the index of the GraphData variable.
struct TransformSlot {
  int level = -1;
  int var = -1;
  bool empty() const { return var < 0; }
};

struct GraphSpec {
  int graphkind = kGraphNone;
  int plottype = kPlotLine;
  int linestyle = 1;
  int residtype = 1;
  int sortmedian = 0;
  int smoothx = 0;
  int holdzero = 0;
  int gammasource = 0;
  int xlevel = -1, xvar = -1, xdichot = 0, xrange = 0;
  double selprob = 0;
  int z1level = -1, z1var = -1, z1dichot = 0, z1range = 0;
  std::array<double, 6> z1values{};
  int z2level = -1, z2var = -1, z2dichot = 0, z2range = 0;
  std::array<double, 6> z2values{};
  int grouplevel = 0;
  int pagination = 1;
  int openpagination = 0;
  std::array<TransformSlot, kTransformSlots> transforms{};
  int catlevel = -1;
  std::vector<int> catmembers;  // one per variable of catlevel, -1 where not used
  std::string refcatname = "Ref";
  std::string catname;
  double xmin = kComputedMin, xmax = kComputedMax, ymin = kComputedMin, ymax = kComputedMax;
  std::string xlegend, ylegend, graphtitle;
  int screencolor = 1;
};
extern GraphSpec graphspec;

// The request of a new model (the defaults).
void resetgraphspec();
// What every graph command sets before it opens its dialog (holdzero, gammasource, the ranges
// and the definition slots are kept).
void graphcommandreset();
// The number of categories members of the categorical variable (entries other than -1 after
// entry 0), plus 1 for the reference category; 0 without a categorical variable.
int categorycount();

// Series styles (1,800 entries each), set by resetgraphstyle.
constexpr int kSeriesEntries = 1800;
struct SeriesStyles {
  std::array<int, kSeriesEntries> marker{};
  std::array<int, kSeriesEntries> colorindex{};
  std::array<unsigned, kSeriesEntries> color{};
  std::array<int, kSeriesEntries> pattern{};
  std::array<unsigned, kSeriesEntries> bwcolor{};
};
extern SeriesStyles series;

}  // namespace wveq
