// The graph pages and their chart slots, without any window: which pages are open (graphpages),
// the slot of every chart with the ids of its objects (ChartSlot), the place and size of a new
// page, the per-slot lists of the graph kind, the charts a page holds for its pagination, paging,
// the page commands that need no dialog, and the release of the whole graph state when a page
// closes. Everything goes through the chart library of chartlib.h.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "wveq/graphs/chartlib.h"

namespace wveq {

constexpr int kMaxGraphPages = 60;
constexpr int kChartSlots = 1800;

// Paginations of GraphSpec.
enum Pagination : int { kAllOnOne = 1, kEightPerPage = 2, kOnePerPage = 3 };

// Commands of a graph page (its menu and its paging buttons).
enum PageCommand : int {
  pgclose = 107,
  pgsaveas = 15,
  pgcopygraph = 50,
  pgcopypage = 51,
  pgprintpage = 400,
  pgprintgraph = 401,
  pgprintsetup = 402,
  pgprintoptions = 403,
  pgsettings = 450,
  pgback = 472,
  pgforward = 473,
};

struct ChartSlot {
  int page = 0;   // the page of the chart area (the chart's window); 0: the slot is free
  int chart = 0;  // the library's chart, 0 none
  std::vector<int> datasets;  // ending with a 0 entry
  std::vector<int> plots;     // ending with a 0 entry
  int legend = -1;            // -1 none
  bool charttitle = false;    // a chart title is shown
  bool built = false;         // the chart's objects exist (its first paint ran)
  int slotcurves = 0;
  std::string pagename;       // "Graph %2d"
};

struct GraphPages {
  std::array<int, kMaxGraphPages> graphpages{};  // the library's page per index, 0 when not open
  std::vector<ChartSlot> slottable = std::vector<ChartSlot>(kChartSlots);
  int headerchart = 0;
  int headerlegend = -1;
  int slotcapacity = 0;
  int curpage = 0;
  bool datamode = false;   // the pages show data (their titles name the MDM file)
  // The place of the next page.
  int x = 30, y = 30, width = 640, height = 480;
  // Set by the window layer: the bottom of the desktop's work area and the height of a line of
  // the equation font (the header strip of an eight-chart page).
  int workbottom = 768;
  int lineheight = 16;
};
extern GraphPages graphpagestate;

// The library the pages and charts are drawn with (installed by the window layer, or a test).
void setchartlibrary(ChartLibrary* lib);
ChartLibrary* chartlib();

// Whether any graph page is open (then a graph command does nothing).
bool graphpageopen();
// The place and size of page a.
void graphsize(int a);
// Opens page a ("Graph %2d"; title "Graph for data in %s" or "Graph for model in %s", with
// " - Category %d" when there are several category chains), adds its charts and builds them.
// Returns the library's page, 0 when none could be made.
int newgraphwindow(int a, bool datamode);
// The per-slot lists of the graph kind; false after "Unable to allocate memory!".
bool allocgraph();
// The page's charts (and paging buttons) for the pagination: the creation of a page.
void makepagebuttons(int page);
// Rebuilds the open pages after the pagination changed.
void arrangegraphs();
// Brings every chart of every open page up to date (after a curve computation).
void redrawgraphwindows();
// A page command that needs no dialog (close, copy, print, paging): true when handled.
bool graphpagecommand(int page, int command);
// The page index of a library page, -1 when it is not a graph page.
int graphpageindex(int page);
// A page went (closed by the user or by command 107): the other pages close too and the whole
// graph state is released.
void graphpageclosed(int page);
// Closes every graph page and releases the graph state.
void closegraphpages();

// The fractions of chart i (0-7) on an eight-chart page whose header strip is d high: two columns
// and four rows of equal height below the strip.
struct ChartPlace {
  double left = 0, top = 0, right = 1, bottom = 1;
};
ChartPlace eightplace(int i, double d);

inline constexpr const char* kPageTitleData = "Graph for data in %s";
inline constexpr const char* kPageTitleModel = "Graph for model in %s";

}  // namespace wveq
