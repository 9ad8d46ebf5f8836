/*
 * Computes the curves the charts draw and leaves them in curveset: points, colours, legend texts,
 * tick labels and data ranges. l1curves evaluates the model equation on a grid of X values for
 * each pair of Z values; datacurves and cicurves make one curve per selected unit, from the MDM
 * file or from the unit coefficients. Each begins with clearcurves, because ranges and lists are
 * only added to afterwards. For two-level models buildcoeftables has to run before the unit passes
 * that read its tables. The unit passes run inside guarded, which turns their exceptions into
 * messages.
 */
#include "wveq/graphs/curves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "common/io/graphfile.h"
#include "common/mdm/graphread.h"
#include "common/run/fatal.h"
#include "common/stats/distrib.h"
#include "wveq/graphs/chartslots.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/mdmdata.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/family.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

CurveSet curveset;
std::vector<double> ebcoeftable, olscoeftable;

namespace {

std::function<void()>& pagecloser() {
  static std::function<void()> f;
  return f;
}

unsigned long& randstate() {
  static unsigned long s = 1;
  return s;
}

size_t sz(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// unique_ptr calls this only for a non-null pointer, so a failed fopen needs no test here.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Raised after the message of a computation that ends.
struct Ended {};

// The message is shown before the throw, so guarded can swallow Ended without saying anything
// more.
[[noreturn]] void endwith(const std::string& msg) {
  showmsg(msg);
  throw Ended{};
}

// The lookups from here to gname take any level and index: outside the tables they give a blank
// record, 0.0 or an empty name. A focus or category member of -1 therefore needs no test by the
// caller.
const GraphVariable& varrec(int level, int index) {
  static const GraphVariable none;
  if (level < 0 || level > 3 || index < 0) return none;
  const auto& v = graphdata.varrecs[static_cast<size_t>(level)];
  return static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)] : none;
}

const PercentileTable& pcttable(int level, int index) {
  static const PercentileTable none{};
  if (level < 0 || level > 3 || index < 0) return none;
  const auto& v = graphdata.percentiles[static_cast<size_t>(level)];
  return static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)] : none;
}

double meanof(int level, int index) {
  if (level < 0 || level > 3 || index < 0) return 0.0;
  const auto& v = graphdata.means[static_cast<size_t>(level)];
  return static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)] : 0.0;
}

double sdof(int level, int index) {
  if (level < 0 || level > 3 || index < 0) return 0.0;
  const auto& v = graphdata.sds[static_cast<size_t>(level)];
  return static_cast<size_t>(index) < v.size() ? v[static_cast<size_t>(index)] : 0.0;
}

std::string gname(int level, int index) {
  if (level < 0 || level > 3 || index < 0) return {};
  const auto& v = graphdata.names[static_cast<size_t>(level)];
  return static_cast<size_t>(index) < v.size() ? std::string(v[static_cast<size_t>(index)].c) : std::string();
}

// 0 identity, 1 logistic, 2 exponential.
int linkkind() {
  const veq::OutcomeFamily family = outcomefamily();
  if (family.logit()) return 1;
  if (family.count()) return 2;
  // Multinomial values stay linear predictors at this point, because a probability needs the
  // values of all the categories; multinomprobs converts them once every chain is computed.
  if (family.categorical()) return family.kind == veq::FamilyKind::multinomial ? 0 : 1;
  return 0;
}
bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }
// A predictor of 0 becomes 0.5 under the logistic link and 1 under the exponential one.
double linked(double y, int kind) {
  if (kind == 1) return 1.0 / (1.0 + std::exp(-y));
  if (kind == 2) return std::exp(y);
  return y;
}

std::string fmt(const char* f, double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string cut41(std::string s) {
  if (s.size() > 41) s.resize(41);
  return s;
}

// Leaves npoints, lastpage and the tick labels alone; the passes set those themselves. The legend
// list gets its full length here, so zgroups can write its entries by index.
void clearcurves() {
  CurveSet& cs = curveset;
  cs.legendtext.assign(kSeriesEntries, std::string());
  cs.curves.clear();
  cs.curvelen.clear();
  cs.curvecolor.clear();
  cs.curveunit.clear();
  cs.curvegroup.clear();
  cs.unitlist.clear();
  cs.ncurves = 0;
  cs.slotcount.assign(8, 0);
  // The range starts inside out, so the first point sets both ends. It stays that way when no
  // point is added.
  cs.dataxmin = cs.dataymin = kComputedMax;
  cs.dataxmax = cs.dataymax = -kComputedMax;
}

void widen(double x, double y) {
  CurveSet& cs = curveset;
  cs.dataxmin = std::min(cs.dataxmin, x);
  cs.dataxmax = std::max(cs.dataxmax, x);
  cs.dataymin = std::min(cs.dataymin, y);
  cs.dataymax = std::max(cs.dataymax, y);
}

// Z values of one focus of the equation graph (section 1 step 3).
std::vector<double> zvalues(int which) {
  GraphSpec& s = graphspec;
  const int level = which == 0 ? s.z1level : s.z2level;
  const int var = which == 0 ? s.z1var : s.z2var;
  const int dichot = which == 0 ? s.z1dichot : s.z2dichot;
  int range = which == 0 ? s.z1range : s.z2range;
  std::array<double, 6>& stored = which == 0 ? s.z1values : s.z2values;
  // A focus that is not set still yields one value, so the loops over Z run once. No path of this
  // function returns an empty list.
  if (level < 0 || var < 0) return {0.0};
  const GraphVariable& r = varrec(level, var);
  const PercentileTable& p = pcttable(level, var);
  if (dichot && range != kZChoose6 && range != kZChoose2) {
    // The Z values stand for categories, one per entry. With four categories and a 0/1 variable
    // this gives 0, 1, 0, 0: the focus variable is up only for its own category, and l1curves
    // raises the other members through transformation kind 5.
    if ((which == 0 ? selmatch1() : selmatch2()) == 1) {
      std::vector<double> v(sz(std::max(categorycount(), 2)), r.minvalue);
      v[1] = r.maxvalue;
      return v;
    }
    return {r.minvalue, r.maxvalue};
  }
  if (range == 0) range = kZ25and75;
  if (range == kZ25and75) return {p[25], p[75]};
  if (range == kZ25to75) return {p[25], p[50], p[75]};
  // The two values are the means of percentiles 0 to 24 and 76 to 100, 25 numbers each. They are
  // stored in graphspec itself, replacing the values held there, and are picked up by the loop
  // below.
  if (range == kZAveraged) {
    double lo = 0, hi = 0;
    for (int i = 0; i < 25; ++i) lo += p[static_cast<size_t>(i)];
    for (int i = 76; i <= 100; ++i) hi += p[static_cast<size_t>(i)];
    stored.fill(kMissing);
    stored[0] = lo / 25;
    stored[1] = hi / 25;
  }
  std::vector<double> v;
  // kMissing marks an unused place among the six, so fewer chosen values give fewer curves.
  for (double x : stored)
    if (x != kMissing) v.push_back(x);
  if (v.empty()) v.push_back(0.0);
  return v;
}

// The legend part of one Z value.
std::string zpart(int which, int index, double value) {
  const GraphSpec& s = graphspec;
  // When the focus stands for categories, the legend names the category instead of giving a value:
  // entry 0 is the reference category, the others the names of the member variables.
  if ((which == 0 ? selmatch1() : selmatch2()) == 1) {
    if (index == 0) return s.refcatname;
    const int m = static_cast<size_t>(index) < s.catmembers.size() ? s.catmembers[static_cast<size_t>(index)] : -1;
    return gname(s.catlevel, m);
  }
  std::string t;
  addvaluelabel(t, gname(which == 0 ? s.z1level : s.z2level, which == 0 ? s.z1var : s.z2var), value);
  return t;
}

// A new model takes the old one's graph with it. Each file that owns a part of the graph state
// registers this reset, so that a program linked with any part resets all of it.
[[maybe_unused]] const bool kGraphResetRegistered = (onreset(ResetScope::model, resetgraphstate), true);

}  // namespace

// The pages are closed first because closegraphpages finds them through graphpagestate, which is
// overwritten next. It does nothing when no page is open, so the graph data and curves are reset
// here in any case.
void resetgraphstate() {
  // The pages of the old graph go with it; the window layer's settings of the page table stay.
  closegraphpages();
  const GraphPages kept = graphpagestate;
  graphpagestate = GraphPages{};
  graphpagestate.workbottom = kept.workbottom;
  graphpagestate.lineheight = kept.lineheight;
  resetgraphspec();
  graphdata = GraphData{};
  mdmunits = MdmUnitData{};
  curveset = CurveSet{};
  ebcoeftable.clear();
  olscoeftable.clear();
}

void setfirstpagecloser(std::function<void()> f) { pagecloser() = std::move(f); }

void seedgraphsample(unsigned seed) { randstate() = seed; }

// Gives 0 to 32767. The mask holds the state to 32 bits where unsigned long is wider, so a seed
// leads to the same sequence there too.
int graphrand() {
  unsigned long& s = randstate();
  s = (s * 1103515245UL + 12345UL) & 0xFFFFFFFFUL;
  return static_cast<int>((s / 65536UL) % 32768UL);
}

// Draws without repeats by drawing again whenever an index is already taken, then sorts, so the
// units come out in file order. n is cut to N first; otherwise the loop could never collect enough
// different indexes.
std::vector<int> drawsample(int n, int N) {
  std::vector<int> out;
  if (n <= 0 || N <= 0) return out;
  n = std::min(n, N);
  std::vector<char> taken(sz(N), 0);
  // One draw has only 32768 different values and could not reach every index of a larger N, so two
  // draws are joined into a number from 0 to 1073741823.
  const bool wide = N > 32767;
  while (static_cast<int>(out.size()) < n) {
    int index;
    if (wide) {
      const double r = static_cast<double>(graphrand()) * 32768.0 + graphrand();
      index = static_cast<int>(r * (static_cast<double>(N) / 1073741823.0));
    } else {
      index = static_cast<int>(graphrand() * (static_cast<double>(N) / 32767.0));
    }
    // The largest draw can scale to N itself, one past the last index, and is then drawn again.
    if (index >= N || taken[sz(index)]) continue;
    taken[sz(index)] = 1;
    out.push_back(index);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Appends to the text, so a caller that wants only this label clears it first. Whole numbers lose
// their decimals: 2.0 gives "= 2" and 0.5 gives "= 0.500". The bound on the size keeps the cast
// within a 64-bit long.
void addvaluelabel(std::string& text, const std::string& name, double value) {
  char buf[160];
  if (value == std::floor(value) && std::fabs(value) < 9.2e18)
    std::snprintf(buf, sizeof buf, "%s = %ld", name.c_str(), static_cast<long>(value));
  else
    std::snprintf(buf, sizeof buf, "%s = %.3lf", name.c_str(), value);
  text += buf;
}

// Thins the curves of one category chain, which lie together from chain * per on. Up to 30 points
// are kept as they are.
void thinpoints(int count, int chain) {
  CurveSet& cs = curveset;
  if (count <= 30) {
    cs.npoints = count;
    return;
  }
  // 101 points with smoothx give a step of 8: points 0, 8, ... 96 and then point 100, 14 in all.
  // Without it the step is 12 and 10 points remain. The last point is added separately so that the
  // curve reaches the end of the grid.
  const int step = graphspec.smoothx ? count / 12 : count / 8;
  const int per = cs.nz1vals * cs.nz2vals;
  int kept = 0;
  for (int c = chain * per; c < (chain + 1) * per && static_cast<size_t>(c) < cs.curves.size(); ++c) {
    std::vector<CurvePoint>& pts = cs.curves[sz(c)];
    std::vector<CurvePoint> out;
    for (int i = 0; i < count && static_cast<size_t>(i) < pts.size(); i += step) out.push_back(pts[sz(i)]);
    out.push_back(pts[sz(count - 1)]);
    kept = static_cast<int>(out.size());
    pts = std::move(out);
  }
  cs.npoints = kept;
}

// Returns 1 when some variable of the equation is transformed, so that its curves may bend and
// need their inner points. On 0 the callers for linear outcomes keep just the two ends of a line.
int curvedterms() {
  if (graphspec.graphkind == kGraphLevel1) {
    if (!tree.modelroot) return 0;
    int k = 0;
    const ModelTerm* q = tree.modelroot->next;
    // The intercept has no variable record. k counts only the terms that have one, so thresholds
    // are passed over without advancing it.
    if (q && q->varcode == 0) q = q->next;
    for (; q && q->varcode != 999; q = q->next) {
      if (q->thold) continue;
      if (varrec(0, k).transkind != 0) return 1;
      ++k;
    }
    return 0;
  }
  for (const GammaTerm& g : graphdata.gammaterms)
    for (int l = 0; l < g.nvars && l < 4; ++l)
      if (g.varindex[sz(l)] != 0 && varrec(l, g.graphindex[sz(l)]).transkind != 0) return 1;
  return 0;
}

// Turns the linear predictors of the category chains into probabilities, point by point. Curve c
// of chain e is at e * per + c, so the same c in each chain belongs to the same Z values.
void multinomprobs() {
  CurveSet& cs = curveset;
  const int neqs = std::max(1, runsettings.neqs);
  const int per = cs.nz1vals * cs.nz2vals;
  for (int c = 0; c < per; ++c)
    for (int i = 0; i < cs.npoints; ++i) {
      // The 1 is the reference category, whose predictor is 0. Two other categories at 0 give D =
      // 3 and a probability of 1/3 each. The sum is complete before the next loop overwrites the
      // values it was made from.
      double D = 1.0;
      for (int e = 0; e < neqs; ++e) {
        const auto& pts = cs.curves[sz(e * per + c)];
        if (static_cast<size_t>(i) < pts.size()) D += std::exp(pts[sz(i)].y);
      }
      for (int e = 0; e < neqs; ++e) {
        auto& pts = cs.curves[sz(e * per + c)];
        if (static_cast<size_t>(i) < pts.size()) pts[sz(i)].y = std::exp(pts[sz(i)].y) / D;
      }
    }
}

void l1curves() {
  CurveSet& cs = curveset;
  GraphSpec& s = graphspec;
  clearcurves();
  // The list of tick labels begins with a blank entry, here and in datapass; the real labels
  // follow it.
  cs.xticklabels.assign(1, std::string());
  if (s.xlevel < 0 || s.xvar < 0) return;
  const int neqs = std::max(1, runsettings.neqs);
  // 2. The X grid.
  const GraphVariable& xr = varrec(s.xlevel, s.xvar);
  const PercentileTable& xp = pcttable(s.xlevel, s.xvar);
  std::vector<double> xval, xcoord;
  // X runs over the categories: they are drawn at 0, 1, 2 and so on, while xval holds the value
  // the focus variable takes in the equation. From the third category on that is a minimum again,
  // and the category's own member is raised in kind 5 below.
  if (xr.dichotomous && selmatch3() == 1) {
    const int c = categorycount();
    for (int k = 0; k < c; ++k) {
      const int m = static_cast<size_t>(k) < s.catmembers.size() ? s.catmembers[sz(k)] : -1;
      xval.push_back(k == 0 ? xr.minvalue : k == 1 ? xr.maxvalue : varrec(s.catlevel, m).minvalue);
      xcoord.push_back(k);
      cs.xticklabels.push_back(k == 0 ? s.refcatname : gname(s.catlevel, m));
    }
  } else if (xr.dichotomous) {
    xval = xcoord = {xr.minvalue, xr.maxvalue};
    for (double v = xr.minvalue; v <= xr.maxvalue && cs.xticklabels.size() < 1000; v += 1) cs.xticklabels.push_back(fmt("%.2lf", v));
  } else if (s.xrange == kX2se) {
    const double m = meanof(s.xlevel, s.xvar), sd = sdof(s.xlevel, s.xvar);
    // Fifty steps of 4 sd / 50 from m - 2 sd; as k ends at 49, the last point is at m + 1.92 sd.
    for (int k = 0; k < 50; ++k) xval.push_back((m - 2 * sd) + 4 * sd * k / 50);
    xcoord = xval;
  } else {
    // Without another choice the grid runs from the 10th to the 90th percentile, 81 points. With
    // smoothx the points are evenly spaced between the two end percentiles; otherwise they are the
    // percentiles themselves, closer together where the data are dense.
    int first = 10, n = 81;
    if (s.xrange == kX5to95) first = 5, n = 91;
    else if (s.xrange == kX25to75) first = 25, n = 51;
    else if (s.xrange == kXEntire) first = 0, n = 101;
    for (int k = 0; k < n; ++k)
      xval.push_back(s.smoothx ? xp[sz(first)] + (xp[sz(first + n - 1)] - xp[sz(first)]) * k / n : xp[sz(first + k)]);
    xcoord = xval;
  }
  const int grid = static_cast<int>(xval.size());
  cs.npoints = grid;
  // 3. Z values.
  const std::vector<double> z1 = zvalues(0), z2 = zvalues(1);
  cs.nz1vals = static_cast<int>(z1.size());
  cs.nz2vals = static_cast<int>(z2.size());
  const int per = cs.nz1vals * cs.nz2vals;
  // Curve (e, j, k) is at e * per + j * nz2vals + k. With 3 values of Z1 and 2 of Z2, per is 6,
  // and chain 1 with the last value of both is curve 11.
  cs.curves.assign(sz(neqs * per), std::vector<CurvePoint>(sz(grid)));
  cs.slotcount.assign(sz(std::max(neqs, 8)), 0);
  const bool bars = xr.dichotomous != 0;
  const int link = linkkind();
  // The gamma terms of the chains follow one another, and first and last bound those of chain e.
  // With a single equation and no counts, all terms belong to it.
  size_t first = 0;
  for (int e = 0; e < neqs; ++e) {
    const size_t count = static_cast<size_t>(e) < graphdata.termcounts.size() ? sz(graphdata.termcounts[sz(e)])
                         : (neqs == 1 ? graphdata.gammaterms.size() : 0);
    const size_t last = std::min(first + count, graphdata.gammaterms.size());
    // 1. Focus marks.
    for (size_t r = first; r < last; ++r) {
      // The marks stay in graphdata between computations, so those of the previous focus are wiped
      // before new ones are set.
      GammaTerm& g = graphdata.gammaterms[r];
      g.xfocus.fill(0);
      g.z1focus.fill(0);
      g.z2focus.fill(0);
      // Marks the factor of a term that is the focus variable at its level. A varindex of 0 means
      // that the term has no variable there, and such a level is left unmarked.
      auto markat = [&](int level, int var, std::array<int, 4>& marks) {
        if (level < 0 || var < 0) return;
        if (level < g.nvars && g.varindex[sz(level)] != 0 && g.graphindex[sz(level)] == var) marks[sz(level)] = 1;
      };
      markat(s.xlevel, s.xvar, g.xfocus);
      markat(s.z1level, s.z1var, g.z1focus);
      markat(s.z2level, s.z2var, g.z2focus);
    }
    for (int j = 0; j < cs.nz1vals; ++j)
      for (int k = 0; k < cs.nz2vals; ++k) {
        const int c = j * cs.nz2vals + k;
        const size_t at = sz(e * per + c);
        // 4. Styles.
        if (at < kSeriesEntries) {
          // In colour, Z1 picks the colour and Z2 the pattern or marker. In black and white, bars
          // take fill and pattern from the curve number, and lines show Z1 by their width, 1 for
          // its first value.
          if (s.screencolor == 1) {
            if (bars) {
              cs.barfill[at] = series.color[sz(j)];
              cs.barpattern[at] = series.pattern[sz(k)];
            } else {
              cs.linecode[at] = series.marker[sz(k)];
              cs.linewidth[at] = 1;
            }
            cs.linecolor[at] = series.colorindex[sz(j)];
          } else if (bars) {
            cs.barfill[at] = series.bwcolor[sz(c)];
            cs.barpattern[at] = series.pattern[sz(c)];
          } else {
            cs.linecode[at] = series.marker[sz(k)];
            cs.linewidth[at] = j + 1;
          }
        }
        // 5. Legend.
        if (s.z1level >= 0 && s.z1var >= 0 && static_cast<size_t>(c) < cs.legendtext.size()) {
          std::string t = zpart(0, j, z1[sz(j)]);
          if (s.z2level >= 0 && s.z2var >= 0) t += "," + zpart(1, k, z2[sz(k)]);
          cs.legendtext[sz(c)] = cut41(t);
        }
        // 6. Predicted values.
        const int current = selmatch1() == 1 ? j : selmatch2() == 1 ? k : -1;
        for (int i = 0; i < grid; ++i) {
          const double px = xval[sz(i)];
          const int cat = current >= 0 ? current : i;
          double y = 0;
          for (size_t r = first; r < last; ++r) {
            const GammaTerm& g = graphdata.gammaterms[r];
            // A term adds its coefficient times one factor for each level that has a variable: a
            // coefficient of 0.5 with factors 2 and 3 adds 3 to y.
            double prod = g.value;
            for (int l = 0; l < g.nvars && l < 4; ++l) {
              const size_t ls = sz(l);
              if (g.varindex[ls] == 0) continue;
              double f;
              if (g.z1focus[ls]) f = z1[sz(j)];
              else if (g.z2focus[ls]) f = z2[sz(k)];
              else if (g.xfocus[ls]) f = px;
              else {
                const GraphVariable& v = varrec(l, g.graphindex[ls]);
                // transarg3 picks Z2 instead of Z1 as the Z operand, and transarg1 picks X instead
                // of Z as the operand of a power, root or logarithm. Kind 1 is the product of X
                // and Z and does not look at transarg1.
                const double zv = v.transarg3 ? z2[sz(k)] : z1[sz(j)];
                const double b = v.transarg1 ? px : zv;
                switch (v.transkind) {
                  case 1: f = px * zv; break;
                  case 2: f = std::pow(b, v.exponent); break;
                  case 3: f = std::sqrt(b); break;
                  case 4: f = std::log(b); break;
                  case 5: {
                    const int m = static_cast<size_t>(cat) < s.catmembers.size() ? s.catmembers[sz(cat)] : -1;
                    // Only the member of the current category takes its maximum, the others their
                    // minimum. For the reference category, all the non-reference members are thus
                    // at their minimum.
                    f = (s.catlevel == l && m == g.graphindex[ls]) ? v.maxvalue : v.minvalue;
                    break;
                  }
                  // A variable that is neither a focus nor derived from one is held at its mean,
                  // or at 0 when holdzero is set.
                  default: f = s.holdzero ? 0.0 : meanof(l, g.graphindex[ls]); break;
                }
              }
              prod *= f;
            }
            y += prod;
          }
          cs.curves[at][sz(i)] = {xcoord[sz(i)], y};
        }
      }
    // 7.
    if (static_cast<size_t>(e) < cs.slotcount.size()) cs.slotcount[sz(e)] = per;
    // Counts the curves of one chain only, while curves holds those of all the chains.
    cs.ncurves = per;
    // 8. Links and thinning.
    if (!outcomefamily().linear()) {
      // The count passed is grid and not npoints: an earlier chain has already lowered npoints,
      // while this chain's curves still have every grid point. The link is applied afterwards, to
      // the points that remain.
      thinpoints(grid, e);
      for (int c = e * per; c < (e + 1) * per; ++c)
        for (CurvePoint& p : cs.curves[sz(c)]) p.y = linked(p.y, link);
    } else if (!xr.dichotomous) {
      if (curvedterms() == 1) {
        thinpoints(grid, e);
      } else {
        for (int c = e * per; c < (e + 1) * per; ++c) {
          auto& pts = cs.curves[sz(c)];
          // An untransformed linear equation is a straight line in X, so its two ends are enough
          // to draw it.
          if (pts.size() >= 2) pts = {pts.front(), pts.back()};
        }
        cs.npoints = std::min(grid, 2);
      }
    }
    first = last;
  }
  // 9.
  if (multinomial()) multinomprobs();
  // The ranges are taken last, from the values after thinning, link and conversion to
  // probabilities, since those are what is drawn.
  for (const auto& c : cs.curves)
    for (const CurvePoint& p : c) widen(p.x, p.y);
}

// Fills the coefficient tables row by row, nc entries per unit: the fitted value plus the unit's
// EB or OLS residual. Three-level models have level-3 units with level-2 coefficients here, the
// others level-2 units with level-1 coefficients.
void buildcoeftables() {
  const ModelCounts& mc = modelcounts;
  const bool veq3 = mtype.nlevels == 3;
  const int units = veq3 ? mdm.levels[2].nunits : mdm.levels[1].nunits;
  const int nc = veq3 ? mc.nl2coefs : mc.nl1coefs;
  const int nr = veq3 ? mc.nl2random : mc.nl1random;
  // coeffixed lists the level-1 flags first, so with three levels the level-2 flags start after
  // them.
  const int off = veq3 ? graphdata.ncoeffixed1 : 0;
  ebcoeftable.assign(sz(units) * sz(nc), 0.0);
  olscoeftable = ebcoeftable;
  for (int u = 0; u < units; ++u) {
    // The residuals have entries only for random coefficients, so r advances only on those. With
    // flags 0, 1, 0, coefficient 2 takes residual 1, and the fixed coefficient 1 keeps its fitted
    // value in both tables.
    int r = 0;
    for (int k = 0; k < nc; ++k) {
      const size_t at = sz(u) * sz(nc) + sz(k);
      const double fitted = at < graphdata.unitfitted.size() ? graphdata.unitfitted[at] : 0.0;
      ebcoeftable[at] = olscoeftable[at] = fitted;
      const size_t fk = sz(off + k);
      if (fk >= graphdata.coeffixed.size() || graphdata.coeffixed[fk] != 0) continue;
      const size_t rr = sz(u) * sz(nr) + sz(r);
      if (r < nr && rr < graphdata.unitebresid.size()) {
        ebcoeftable[at] += graphdata.unitebresid[rr];
        const double ols = graphdata.unitolsresid[rr];
        // A unit without an OLS residual is marked missing instead of falling back on the fitted
        // value; its EB entry remains usable.
        olscoeftable[at] = ols == kMissing ? kMissing : fitted + ols;
      }
      ++r;
    }
  }
}

namespace {

// The level-3 unit of every level-2 unit (three-level files), from the runs of l2perl3.
std::vector<int> level3ofunits(int N2) {
  // Runs of 2 and 3 units give 0, 0, 1, 1, 1. Units past the end of the runs stay with level-3
  // unit 0.
  std::vector<int> of(sz(N2), 0);
  int j = 0;
  for (size_t k = 0; k < mdmunits.l2perl3.size(); ++k)
    for (int n = 0; n < mdmunits.l2perl3[k] && j < N2; ++n) of[sz(j++)] = static_cast<int>(k);
  return of;
}

struct Selection {
  bool grouped = false;
  std::vector<char> unit;  // per level-2 unit
  std::vector<int> l3of;   // per level-2 unit
  std::vector<int> groupposition;  // per level-3 unit: display position, -1 not selected
  int ngroups = 0;
};

// In grouped mode level-3 units are chosen, and each level-2 unit follows its own; otherwise the
// level-2 units are chosen directly. The chosen list also goes to curveset.unitlist.
Selection selectunits() {
  const GraphSpec& s = graphspec;
  Selection sel;
  const int N2 = mdm.levels[1].nunits;
  sel.grouped = mtype.nlevels == 3 && s.grouplevel == 1;
  sel.l3of = mtype.nlevels == 3 ? level3ofunits(N2) : std::vector<int>(sz(N2), 0);
  const int N = sel.grouped ? mdm.levels[2].nunits : N2;
  std::vector<int> chosen;
  if (s.xrange == kRandomSample) {
    // The sample size is rounded down: a share of 0.1 of 25 units draws 2.
    chosen = drawsample(static_cast<int>(s.selprob * N), N);
  } else {
    const int n = s.xrange == kFirstTen ? std::min(10, N) : N;
    for (int i = 0; i < n; ++i) chosen.push_back(i);
  }
  curveset.unitlist = chosen;
  sel.unit.assign(sz(N2), 0);
  if (sel.grouped) {
    sel.groupposition.assign(sz(N), -1);
    // Choosing units 1 and 4 puts them at positions 0 and 1; the rest keep -1, which also excludes
    // their level-2 units.
    for (size_t p = 0; p < chosen.size(); ++p) sel.groupposition[sz(chosen[p])] = static_cast<int>(p);
    for (int j = 0; j < N2; ++j) sel.unit[sz(j)] = sel.groupposition[sz(sel.l3of[sz(j)])] >= 0;
    sel.ngroups = static_cast<int>(chosen.size());
  } else {
    for (int j : chosen) sel.unit[sz(j)] = 1;
  }
  return sel;
}

int selectedcount(const Selection& sel) {
  return static_cast<int>(std::count(sel.unit.begin(), sel.unit.end(), 1));
}

void refusetoomany() {
  char buf[120];
  std::snprintf(buf, sizeof buf, kMsgTooManyLines, kMaxCurves);
  showmsg(buf);
  if (pagecloser()) pagecloser()();
}

// Needs ncurves to be final when the mode is not grouped. The result is the index of the last
// page: at eight charts a page, 16 charts give 1 and 17 give 2, while one chart a page gives 16
// for 17 charts.
void setlastpage(const Selection& sel) {
  const int G = sel.grouped ? sel.ngroups : curveset.ncurves;
  switch (graphspec.pagination) {
    case 2: curveset.lastpage = G / 8 - 1 + (G % 8 ? 1 : 0); break;
    case 3: curveset.lastpage = G - 1; break;
    default: curveset.lastpage = 0; break;
  }
}

// The Z-focus colours and legends (section 5): the colour index of a unit's Z value.
struct ZGroups {
  bool set = false;
  QuartileRecord q;
  int code = 0;
  int dichot = 0;
};

ZGroups zgroups() {
  const GraphSpec& s = graphspec;
  ZGroups z;
  // Only a second Z focus at index 1 or 2 of the levels colours the units. Otherwise set stays
  // false and the legend texts stay empty.
  if (s.z2var < 0 || (s.z2level != 1 && s.z2level != 2)) return z;
  const auto& recs = s.z2level == 1 ? graphdata.l2quartiles : graphdata.l3quartiles;
  if (static_cast<size_t>(s.z2var) >= recs.size()) return z;
  z.set = true;
  z.q = recs[sz(s.z2var)];
  z.dichot = z.q.dichotomous;
  z.code = s.z2range;
  const std::string name = mdm.levels[sz(s.z2level)].name(s.z2var + 1);
  auto& lt = curveset.legendtext;
  if (z.dichot) {
    lt[0].clear();
    lt[1].clear();
    // For a dichotomous variable the record's low and middle serve as its two values; colourof
    // compares with low in the same way.
    addvaluelabel(lt[0], name, z.q.low);
    addvaluelabel(lt[1], name, z.q.middle);
    lt[0] = cut41(lt[0]);
    lt[1] = cut41(lt[1]);
  } else if (z.code == kZQuartiles) {
    lt[0] = cut41(name + ": lower");
    lt[1] = cut41(name + ": mid 50%");
    lt[2] = cut41(name + ": upper");
  } else {
    lt[0] = cut41(name + ": lower half");
    lt[1] = cut41(name + ": upper half");
  }
  return z;
}

// Finds the unit's value of the Z focus in a table stored row by row. With three levels the
// level-2 values are in mdmunits, and table1 is read for level 3 through the unit's level-3 index;
// with two levels table1 holds the level-2 values.
double zvalueofunit(int j, const Selection& sel) {
  const GraphSpec& s = graphspec;
  if (s.z2level == 1) {
    const int nv = mdm.levels[1].nvar;
    const std::vector<double>& v = mtype.nlevels == 3 ? mdmunits.l2values : mdm.table1.values;
    const size_t at = sz(j) * sz(nv) + sz(s.z2var);
    return at < v.size() ? v[at] : 0.0;
  }
  const int nv = mdm.table1.nvar;
  const size_t at = sz(sel.l3of[sz(j)]) * sz(nv) + sz(s.z2var);
  return at < mdm.table1.values.size() ? mdm.table1.values[at] : 0.0;
}

// Must split the units as the legend of zgroups describes them. A value equal to low or high
// counts as the middle half, and one equal to the median as the upper half. Without a Z focus the
// index is 20, one past the palette, for which chartcolor gives black.
int colourof(const ZGroups& z, double v) {
  if (!z.set) return 20;
  if (z.dichot) return series.colorindex[v == z.q.low ? 0 : 1];
  if (z.code == kZQuartiles) return series.colorindex[v < z.q.low ? 0 : v > z.q.high ? 2 : 1];
  return series.colorindex[v < z.q.middle ? 0 : 1];
}

// The MDM column (0-based) of level-1 graph variable i: its name in the MDM's level-1 list, or
// the variable of the same index when the names were not read from a graph file.
int mdmcolumn(int i) {
  if (i < 0) return -1;
  const std::string n = gname(0, i);
  if (n.empty()) return i;
  // findvar counts from 1, so a result below 1 means not found, and the column is one less than
  // the result.
  const int f = findvar(mdm.levels[0].nvar, mdm.levels[0].varnames, n.c_str());
  return f >= 1 ? f - 1 : -1;
}

// Expects the points in ascending order of y, as the box plots sort them. Four points give the
// mean of the second and third.
double median(const std::vector<CurvePoint>& pts) {
  const size_t n = pts.size();
  if (n == 0) return 0.0;
  if (n == 1) return pts[0].y;
  if (n == 2) return (pts[0].y + pts[1].y) / 2;
  if (n % 2) return pts[(n - 1) / 2].y;
  return (pts[n / 2 - 1].y + pts[n / 2].y) / 2;
}

// Section 9: a selection sort of the curves by key, group by group in grouped mode.
void sortbykey(const std::vector<double>& key0) {
  CurveSet& cs = curveset;
  // Works on a copy of the keys, which is swapped along with the curves so that each key stays
  // with its curve. The five lists of curveset run parallel and must move together.
  std::vector<double> key = key0;
  const size_t n = cs.curves.size();
  auto swapat = [&](size_t a, size_t b) {
    std::swap(cs.curves[a], cs.curves[b]);
    std::swap(cs.curvelen[a], cs.curvelen[b]);
    std::swap(cs.curvecolor[a], cs.curvecolor[b]);
    std::swap(cs.curveunit[a], cs.curveunit[b]);
    std::swap(cs.curvegroup[a], cs.curvegroup[b]);
    std::swap(key[a], key[b]);
  };
  for (size_t p = 0; p < n; ++p) {
    size_t best = p;
    // The search stops at the first curve of another group. This relies on the curves of a group
    // being adjacent, which holds because the units are read in order and the level-3 units are
    // runs of them.
    for (size_t q = p + 1; q < n && cs.curvegroup[q] == cs.curvegroup[p]; ++q)
      if (key[q] < key[best]) best = q;
    if (best != p) swapat(p, best);
  }
}

// Opens the MDM file at its unit blocks and, for VEQ3 files, the graph file at the level-2 block.
struct UnitFiles {
  // The files are declared before the readers that use them, so they are closed only after the
  // readers are gone.
  std::unique_ptr<FILE, FileCloser> mdmfp, geqfp;
  std::unique_ptr<veq::MdmReader> mdmrd, geqrd;
};

// Leaves through Ended after its message when a file cannot be opened; whatever was opened by then
// is closed along with the caller's UnitFiles.
void openunitfiles(UnitFiles& f, bool graphblocks) {
  f.mdmfp.reset(std::fopen(paths.mdmpath.c_str(), "rb"));
  if (!f.mdmfp) endwith(kMsgNoMdmFile);
  f.mdmrd = std::make_unique<veq::MdmReader>(mdmatdata(f.mdmfp.get()));
  if (!graphblocks) return;
  f.geqfp.reset(std::fopen(runsettings.graphgammas.c_str(), "rb"));
  if (!f.geqfp) endwith(kMsgNoGraphFile);
  const uint64_t off = static_cast<uint64_t>(std::max<int64_t>(graphdata.l2dataoffset, 0));
  f.geqrd = std::make_unique<veq::MdmReader>(readerat(f.geqfp.get(), runsettings.graphgammas, off));
}

// One level-2 unit's block of a VEQ3 graph file: its EB and OLS coefficients (all level-1
// coefficients; OLS missing where the residual is) and the variances of its random ones.
struct UnitCoefs {
  std::vector<double> eb, ols, var;
  bool olsmissing = false;
};

UnitCoefs readgraphblock(veq::MdmReader& rd) {
  const int nr = modelcounts.nl1random, nc = modelcounts.nl1coefs;
  std::vector<double> ebr(sz(nr)), olsr(sz(nr)), fit(sz(nc)), var(sz(nr));
  // The four lists follow one another in the block, and the reader only goes forward. All of them
  // are read, in this order, so that it stands at the next unit afterwards.
  veq::getgraphvalues(rd, ebr.data(), ebr.size());
  veq::getgraphvalues(rd, olsr.data(), olsr.size());
  veq::getgraphvalues(rd, fit.data(), fit.size());
  veq::getgraphvalues(rd, var.data(), var.size());
  UnitCoefs u;
  u.eb = u.ols = fit;
  u.var.assign(sz(nc), 0.0);
  int r = 0;
  for (int k = 0; k < nc; ++k) {
    // Fixed coefficients keep their fitted value and a variance of 0. Only random ones use up an
    // entry of the residual and variance lists, so r moves on only for them.
    if (sz(k) >= graphdata.coeffixed.size() || graphdata.coeffixed[sz(k)] != 0 || r >= nr) continue;
    u.eb[sz(k)] += ebr[sz(r)];
    if (olsr[sz(r)] == kMissing) {
      u.ols[sz(k)] = kMissing;
      u.olsmissing = true;
    } else {
      u.ols[sz(k)] += olsr[sz(r)];
    }
    u.var[sz(k)] = var[sz(r)];
    ++r;
  }
  return u;
}

// Section 7: the predicted y of a unit's level-1 equation at x.
double unity(const std::vector<double>& b, double x, int xterm) {
  // t counts all terms except thresholds and indexes the coefficients; k leaves out the intercept
  // as well and indexes the variable records. For an intercept followed by two variables, the
  // second variable has t = 2 and k = 1.
  int t = 0, k = 0;
  double y = 0;
  for (const ModelTerm* q = tree.modelroot->next; q && q->varcode != 999; q = q->next) {
    if (q->thold) continue;
    const double bt = sz(t) < b.size() ? b[sz(t)] : 0.0;
    double f;
    if (q->varcode == 0) {
      f = 1;
    } else {
      const GraphVariable& v = varrec(0, k);
      if (t == xterm) f = x;
      else if (v.transkind == 0)
        f = graphspec.holdzero ? 0.0 : (q->varcode >= 1 && sz(q->varcode - 1) < mdm.levels[0].grandmeans.size()
                                             ? mdm.levels[0].grandmeans[sz(q->varcode - 1)]
                                             : 0.0);
      else if (v.transarg1 && v.transkind == 2) f = std::pow(x, v.exponent);
      else if (v.transarg1 && v.transkind == 3) f = std::sqrt(x);
      else if (v.transarg1 && v.transkind == 4) f = std::log(x);
      else f = 1;
      ++k;
    }
    y += bt * f;
    ++t;
  }
  return y;
}

// The level-1 term of the X focus: its position among the terms (thresholds left out) and its
// record, or -1.
int xtermof(int xcol, const ModelTerm** rec) {
  // Counts the terms as unity does, since the result is passed to it as xterm.
  int t = 0;
  for (const ModelTerm* q = tree.modelroot->next; q && q->varcode != 999; q = q->next) {
    if (q->thold) continue;
    if (q->varcode == xcol + 1) {
      if (rec) *rec = q;
      return t;
    }
    ++t;
  }
  return -1;
}

// Adds one entry to each of the five parallel lists, which sortbykey relies on. In grouped mode it
// also counts the curve for its group; otherwise the passes set slotcount[0] at their end.
void finishcurve(std::vector<CurvePoint>&& pts, int unit, int group, const ZGroups& z, const Selection& sel) {
  CurveSet& cs = curveset;
  cs.curvelen.push_back(static_cast<int>(pts.size()));
  cs.curves.push_back(std::move(pts));
  cs.curveunit.push_back(unit);
  cs.curvegroup.push_back(group);
  cs.curvecolor.push_back(colourof(z, z.set ? zvalueofunit(unit, sel) : 0.0));
  if (sel.grouped && group >= 0) {
    if (cs.slotcount.size() <= sz(group)) cs.slotcount.resize(sz(group) + 1, 0);
    ++cs.slotcount[sz(group)];
  }
}

void datapass() {
  CurveSet& cs = curveset;
  GraphSpec& s = graphspec;
  const int kind = s.graphkind;
  const int t = mtype.modeltype;
  if (s.xlevel != 0) endwith(kMsgLevel1Only);
  if (!typespec(t).datagraphs) endwith(kMsgCannotGraph);
  Selection sel = selectunits();
  // The limit is checked before the file is opened, on the selection alone; units found without
  // rows later only lower the number.
  if (selectedcount(sel) > kMaxCurves) {
    cs.unitlist.clear();
    refusetoomany();
    return;
  }
  const ZGroups z = zgroups();
  const int nv1 = mdm.levels[0].nvar;
  // The level-1 equation graph's X is a variable of the graph file; the data graphs' X and Y are
  // level-1 variables of the MDM file, numbered from 0.
  const int xcol = kind == kGraphLevel1 ? mdmcolumn(s.xvar) : s.xvar;
  const int ycol = kind == kGraphLevel1 ? -1 : s.z1var;
  // The root term holds the outcome as a negative code: -3 stands for column 2.
  const int outcome = tree.modelroot ? -tree.modelroot->varcode - 1 : -1;
  const ModelTerm* xrec = nullptr;
  const int xterm = kind == kGraphLevel1 && tree.modelroot ? xtermof(xcol, &xrec) : -1;
  const bool deleting = mdm.missingflag == 1 && mdm.deletenow == 0;
  // Only the columns this graph uses are flagged, so a row missing some other variable is not
  // dropped for that.
  std::vector<int> flags(sz(nv1), 0);
  auto flag = [&](int c) {
    if (c >= 0 && c < nv1) flags[sz(c)] = 1;
  };
  if (kind == kGraphLevel1) flag(xcol);
  else if (kind == kGraphResidBox || kind == kGraphResidPred) flag(outcome);
  else {
    flag(xcol);
    flag(ycol);
  }
  const bool veq3blocks = mtype.nlevels == 3 && kind == kGraphLevel1;
  UnitFiles f;
  openunitfiles(f, veq3blocks);
  const int link = linkkind();
  const int N2 = mdm.levels[1].nunits;
  const int nc = modelcounts.nl1coefs;
  // The index in l1fitted of the current unit's first row. It advances over unselected units too,
  // or the predictions of later units would be taken from the wrong rows.
  long record = 0;
  int p = 0;
  std::vector<double> rows;
  for (int j = 0; j < N2; ++j) {
    // The first ten units come first in the file, so reading can stop there. In grouped mode ten
    // level-3 units may reach further, and the loop goes on.
    if (s.xrange == kFirstTen && !sel.grouped && j >= 10) break;
    int n = 0;
    // The block is read even for a unit that is not selected, because the reader can reach the
    // next unit only by passing this one.
    if (!readhierblock(*f.mdmrd, n, rows)) endwith(kMsgReadMdmData);
    UnitCoefs uc;
    if (veq3blocks) uc = readgraphblock(*f.geqrd);
    const int before = n;
    if (deleting) dropmissingrows(rows, nv1, n, flags);
    const long here = record;
    // n is the number of rows left after dropping, so l1fitted is indexed by the rows kept, not by
    // those in the file.
    record += n;
    (void)before;
    if (!sel.unit[sz(j)]) continue;
    // A unit with no rows left gives no curve and takes no position on the X axis.
    if (n == 0) {
      sel.unit[sz(j)] = 0;
      continue;
    }
    std::vector<CurvePoint> pts;
    auto val = [&](int r, int c) { return c >= 0 && c < nv1 ? rows[sz(r) * sz(nv1) + sz(c)] : 0.0; };
    // A unit with a single row has it used twice, so that its curve still has two points.
    const int m = n == 1 ? 2 : n;
    auto rowof = [&](int i) { return n == 1 ? 0 : i; };
    if (kind == kGraphLevel1) {
      std::vector<double> xs;
      const bool centred = xrec && xrec->centering != 0;
      const double gm = xcol >= 0 && sz(xcol) < mdm.levels[0].grandmeans.size() ? mdm.levels[0].grandmeans[sz(xcol)] : 0.0;
      // X is centred here as the model centres it, because the coefficients used in unity belong
      // to the centred variable.
      for (int i = 0; i < m; ++i) xs.push_back(val(rowof(i), xcol) - (centred ? gm : 0.0));
      veq::dsort(xs.data(), static_cast<int>(xs.size()));
      std::vector<double> b;
      if (mtype.nlevels == 2) {
        for (int k = 0; k < nc; ++k) {
          const size_t at = sz(j) * sz(nc) + sz(k);
          b.push_back(at < ebcoeftable.size() ? ebcoeftable[at] : 0.0);
        }
      } else {
        b = uc.eb;
      }
      for (double x : xs) pts.push_back({x, linked(unity(b, x, xterm), link)});
      if (outcomefamily().linear() && curvedterms() != 1 && pts.size() > 2) pts = {pts.front(), pts.back()};
    } else if (kind == kGraphData2 || kind == kGraphData3) {
      for (int i = 0; i < m; ++i) pts.push_back({val(rowof(i), xcol), val(rowof(i), ycol)});
      // A line joins a unit's points from left to right, not in the order of its records.
      std::stable_sort(pts.begin(), pts.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    } else if (kind == kGraphBox2 || kind == kGraphBox3) {
      std::vector<double> v;
      for (int i = 0; i < m; ++i) v.push_back(val(rowof(i), xcol));
      veq::dsort(v.data(), static_cast<int>(v.size()));
      // Boxes stand at 1, 2, 3 and so on in the order drawn. p counts the curves made and not the
      // units, so skipped units leave no gap.
      for (double y : v) pts.push_back({static_cast<double>(p + 1), y});
    } else {
      std::vector<CurvePoint> rp;
      for (int i = 0; i < m; ++i) {
        const long at = here + rowof(i);
        const double pred = at >= 0 && static_cast<size_t>(at) < graphdata.l1fitted.size() ? graphdata.l1fitted[static_cast<size_t>(at)] : 0.0;
        // The point is the prediction and the residual, observed less predicted: an outcome of 5
        // predicted as 3 gives (3, 2).
        rp.push_back({pred, val(rowof(i), outcome) - pred});
      }
      if (kind == kGraphResidBox) {
        std::vector<double> v;
        for (const CurvePoint& q : rp) v.push_back(q.y);
        veq::dsort(v.data(), static_cast<int>(v.size()));
        for (double y : v) pts.push_back({static_cast<double>(p + 1), y});
      } else {
        pts = rp;
      }
    }
    for (const CurvePoint& q : pts) {
      // For box plots the points widen only the y range; the x range is set from the number of
      // boxes after the loop.
      if (kind == kGraphBox2 || kind == kGraphBox3 || kind == kGraphResidBox) {
        cs.dataymin = std::min(cs.dataymin, q.y);
        cs.dataymax = std::max(cs.dataymax, q.y);
      } else {
        widen(q.x, q.y);
      }
    }
    const int group = sel.grouped ? sel.groupposition[sz(sel.l3of[sz(j)])] : 0;
    finishcurve(std::move(pts), j, group, z, sel);
    ++p;
  }
  // Set only when the whole file has been read. If the pass ends early, ncurves keeps the 0 from
  // clearcurves, and redrawgraphwindows then redraws nothing.
  cs.ncurves = static_cast<int>(cs.curves.size());
  if (!sel.grouped) cs.slotcount[0] = cs.ncurves;
  if (s.plottype == kPlotBox) {
    cs.dataxmin = 0;
    // Boxes at 1 to ncurves leave one free step on either side. In grouped mode the width is that
    // of the largest group, so the charts share one scale.
    cs.dataxmax = sel.grouped ? mdmunits.maxl2perl3 : cs.ncurves + 1;
    if (s.sortmedian) {
      std::vector<double> key;
      for (const auto& c : cs.curves) key.push_back(median(c));
      sortbykey(key);
    }
  }
  setlastpage(sel);
  // A dichotomous X: its tick labels.
  cs.xticklabels.assign(1, std::string());
  if (kind == kGraphLevel1 && varrec(0, s.xvar).dichotomous) {
    if (selmatch3() == 1) {
      cs.xticklabels.push_back(s.refcatname);
      for (size_t k = 1; k < s.catmembers.size() && s.catmembers[k] != -1; ++k) cs.xticklabels.push_back(gname(s.catlevel, s.catmembers[k]));
    } else {
      for (double v = cs.dataxmin; v <= cs.dataxmax && cs.xticklabels.size() < 1000; v += 1) cs.xticklabels.push_back(fmt("%.2lf", v));
    }
  }
}

void cipass() {
  CurveSet& cs = curveset;
  GraphSpec& s = graphspec;
  Selection sel = selectunits();
  const int k = s.xvar;  // the level-1 coefficient
  const int nc = modelcounts.nl1coefs, nr = modelcounts.nl1random;
  const bool random = k >= 0 && sz(k) < graphdata.coeffixed.size() && graphdata.coeffixed[sz(k)] == 0;
  // The place of coefficient k among the random ones, which is how residuals and variances are
  // stored: with flags 0, 1, 0, coefficient 2 is at place 1.
  int rpos = 0;
  for (int i = 0; i < k && sz(i) < graphdata.coeffixed.size(); ++i) rpos += graphdata.coeffixed[sz(i)] == 0 ? 1 : 0;
  const int N2 = mdm.levels[1].nunits;
  // With two levels, units without an OLS residual are taken out before the limit is checked. With
  // three levels this is known only once a unit's block is read, so they are skipped in the loop.
  if (mtype.nlevels == 2 && random)
    for (int j = 0; j < N2; ++j) {
      const size_t at = sz(j) * sz(nr) + sz(rpos);
      if (sel.unit[sz(j)] && at < graphdata.unitolsresid.size() && graphdata.unitolsresid[at] == kMissing) sel.unit[sz(j)] = 0;
    }
  if (selectedcount(sel) > kMaxCurves) {
    cs.unitlist.clear();
    refusetoomany();
    return;
  }
  const ZGroups z = zgroups();
  const int link = linkkind();
  UnitFiles f;
  const bool three = mtype.nlevels == 3;
  if (three) openunitfiles(f, true);
  std::vector<double> key;
  int drawn = 0;
  std::vector<double> rows;
  for (int j = 0; j < N2; ++j) {
    UnitCoefs uc;
    if (three) {
      int n = 0;
      // The rows are not used for the intervals, but both files are read for every unit so that
      // they stay at the same one.
      if (!readhierblock(*f.mdmrd, n, rows)) endwith(kMsgReadMdmData);
      uc = readgraphblock(*f.geqrd);
    }
    if (!sel.unit[sz(j)]) continue;
    if (three && uc.olsmissing) continue;
    double g, v = 0;
    if (three) {
      g = sz(k) < uc.eb.size() ? (s.residtype == 2 ? uc.ols[sz(k)] : uc.eb[sz(k)]) : 0.0;
      v = sz(k) < uc.var.size() ? uc.var[sz(k)] : 0.0;
    } else {
      const size_t at = sz(j) * sz(nc) + sz(k);
      const std::vector<double>& tab = s.residtype == 2 ? olscoeftable : ebcoeftable;
      g = at < tab.size() ? tab[at] : 0.0;
      const std::vector<double>& vars = mtype.nlevels == 2 && !graphdata.unitebvar2.empty() ? graphdata.unitebvar2 : graphdata.unitebvar;
      const size_t va = sz(j) * sz(nr) + sz(rpos);
      v = random && va < vars.size() ? vars[va] : 0.0;
    }
    // The half width of a 95 percent interval: a variance of 4 gives 3.92, so an estimate of 10
    // runs from 6.08 to 13.92. For a fixed coefficient it is 0 and the three points coincide.
    const double h = random && v > 0 ? 1.96 * std::sqrt(v) : 0.0;
    const double x = drawn + 1;
    // The order is upper end, lower end, estimate. The link is applied to the finished ends, so on
    // a logistic or exponential scale the interval need not be symmetric about the estimate.
    std::vector<CurvePoint> pts = {{x, linked(g + h, link)}, {x, linked(g - h, link)}, {x, linked(g, link)}};
    for (const CurvePoint& q : pts) {
      cs.dataymin = std::min(cs.dataymin, q.y);
      cs.dataymax = std::max(cs.dataymax, q.y);
    }
    // The key is the estimate before the link; both links are increasing, so the order is the same
    // as that of the drawn values.
    key.push_back(g);
    const int group = sel.grouped ? sel.groupposition[sz(sel.l3of[sz(j)])] : 0;
    finishcurve(std::move(pts), j, group, z, sel);
    ++drawn;
  }
  cs.dataxmin = 0;
  cs.dataxmax = sel.grouped ? mdmunits.maxl2perl3 : drawn + 1;
  cs.npoints = 3;
  cs.ncurves = static_cast<int>(cs.curves.size());
  if (!sel.grouped) cs.slotcount[0] = cs.ncurves;
  if (s.sortmedian) sortbykey(key);
  setlastpage(sel);
}

template <class F>
void guarded(F f) {
  // Ended has already shown its message. A fatal exit from the readers is reported as a read
  // failure, and running out of memory first clears the half-built curves. Other exceptions pass
  // through.
  try {
    f();
  } catch (const Ended&) {
  } catch (const veq::FatalExit&) {
    showmsg(kMsgReadMdmData);
  } catch (const std::bad_alloc&) {
    clearcurves();
    showmsg(kNoMemory);
  }
}

}  // namespace

void datacurves() {
  clearcurves();
  guarded(datapass);
  // With several category chains the count of curves is repeated for each chain's slot, where
  // datapass alone fills only the first when the mode is not grouped.
  if (runsettings.neqs > 1 && graphspec.graphkind == kGraphLevel1)
    for (int e = 0; e < runsettings.neqs && sz(e) < curveset.slotcount.size(); ++e) curveset.slotcount[sz(e)] = curveset.ncurves;
}

void cicurves() {
  clearcurves();
  guarded(cipass);
}

}  // namespace wveq
