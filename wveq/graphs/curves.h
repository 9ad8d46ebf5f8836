// The curves of the graphs (CurveSet): the equation graph over a grid of the X focus, the level-1
// equations of the units and the data graphs, and the confidence intervals of the units'
// coefficients, with the thinning and the sampling rules. Nothing here draws.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wveq/graphs/graphspec.h"

namespace wveq {

constexpr int kMaxCurves = 1750;

struct CurvePoint {
  double x = 0, y = 0;
};

struct CurveSet {
  std::vector<std::vector<CurvePoint>> curves;
  int npoints = 0;
  std::vector<int> curvelen;
  int nz1vals = 0, nz2vals = 0;
  int ncurves = 0;
  std::vector<int> curvecolor;
  std::vector<std::string> legendtext;  // kSeriesEntries texts of at most 41 characters
  std::vector<int> unitlist;
  std::vector<int> curveunit;  // the level-2 unit of each curve (grouped mode: its group is unitgroup)
  std::vector<int> curvegroup; // grouped mode: the display position of the curve's level-3 unit
  double dataxmin = 0, dataxmax = 0, dataymin = 0, dataymax = 0;
  int lastpage = 0;
  std::vector<std::string> xticklabels;
  std::array<int, kSeriesEntries> linecode{}, linewidth{}, linecolor{}, barpattern{};
  std::array<unsigned, kSeriesEntries> barfill{};
  std::vector<int> slotcount;  // per window slot: the curves it draws
};
extern CurveSet curveset;

// The per-unit EB and OLS coefficients of the top-level units (VEQ2: level-2 units x nl1coefs;
// VEQ3: level-3 units x nl2coefs), from the graph file's per-unit data.
extern std::vector<double> ebcoeftable, olscoeftable;
void buildcoeftables();

void l1curves();
void datacurves();
void cicurves();
void thinpoints(int count, int chain);
void addvaluelabel(std::string& text, const std::string& name, double value);
int curvedterms();
void multinomprobs();

// The generator of the random sample of units: the classic 15-bit linear congruential generator
// of the C library, seeded once at start-up (tests seed it themselves).
void seedgraphsample(unsigned seed);
int graphrand();
// Draws n distinct indices below N as the random sample does, sorted ascending. Above 32,767
// units a draw combines two values of the generator, so that every unit can be drawn and the
// sampling ends.
std::vector<int> drawsample(int n, int N);

// Everything of the graphs back to the state of a new model: the request, the graph data, the
// MDM unit tables, the curves and the coefficient tables.
void resetgraphstate();

// Closes the first graph page (the window layer installs it; a refused request calls it).
void setfirstpagecloser(std::function<void()> f);

inline constexpr const char* kMsgTooManyLines = "WVEQ can only handle %d lines.  Please choose fewer.";
inline constexpr const char* kMsgLevel1Only = "Can only use level-1 variables!";
inline constexpr const char* kMsgCannotGraph = "cannot graph this module yet";

}  // namespace wveq
