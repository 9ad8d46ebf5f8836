/*
 * Carries settings between the shared request graphspec and the forms of the data-graph dialogs
 * (X-Y, box and confidence intervals) and of the estimate settings. An open function fills a form
 * from the request and the model, change handlers keep dependent controls in step, and an OK
 * function copies the form back. For a data graph, OK then builds the curves with datacurves or
 * cicurves and returns whether to stay in the dialog, redraw or arrange. OK is not the only writer
 * of graphspec: opening a form and changing a control can also alter it.
 */
#include "wveq/graphs/datagraphform.h"

#include <cstdio>
#include <cstdlib>

#include "wveq/graphs/curves.h"
#include "wveq/graphs/eqgraphform.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/model/family.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

namespace {

// Turns a negative int into 0, so a caller for which -1 means "none" has to test the sign itself
// before indexing.
size_t sz(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Indexed by gammasource, so the order must match the sets in graphdata.gammasets: 2 is Laplace
// and 3 is AGQ.
constexpr std::array<const char*, 4> kEstimateLabels = {
    "PQL estimates for the unit-specific model", "Population-average estimates",
    "Laplace estimates for the unit-specific model", "AGQ estimates for the unit-specific model"};

// "(not chosen)" and the names of an MDM level slot from its second name on.
std::vector<std::string> mdmnames(int slot) {
  // Entry 0 means no choice, so a list position is the stored variable index plus one: position 3
  // shows lv.name(3) and is kept as 2.
  std::vector<std::string> out{kNotChosen};
  const LevelVarList& lv = mdm.levels[sz(slot)];
  for (int i = 1; i <= lv.nvar && sz(i) < lv.varnames.size(); ++i) out.push_back(lv.name(i));
  return out;
}

// The shared pieces as the dialog opens: Z-focus boxes, their values, the groups and probability.
void openshared(DataGraphForm& f) {
  const GraphSpec& s = graphspec;
  f.l2names = mdmnames(1);
  if (f.nlevels >= 3) f.l3names = mdmnames(2);
  // At most one of the two boxes shows a choice, because z2level names a single level; with z2var
  // at -1 both stay on "(not chosen)".
  f.l2sel = s.z2level == 1 && s.z2var >= 0 ? s.z2var + 1 : 0;
  f.l3sel = s.z2level == 2 && s.z2var >= 0 ? s.z2var + 1 : 0;
  f.zcodes = {graphcodetext(kZQuartiles), graphcodetext(kZHalves)};
  f.zsel = s.z2range ? s.z2range - kZQuartiles : 0;
  f.zenabled = s.z2range != 0;
  // The codes are added in ascending order, so list position plus kFirstTen gives the code back in
  // okshared. kAllGroups comes last, which is why the unit count is appended to the back entry.
  for (int c = kFirstTen; c <= kAllGroups; ++c) f.groups.push_back(graphcodetext(c));
  const bool threelevel = f.nlevels >= 3 && f.dialog != kDialogCi;
  char buf[64];
  std::snprintf(buf, sizeof buf, " (n = %ld)", static_cast<long>(mdm.levels[threelevel ? 2 : 1].nunits));
  f.groups.back() += buf;
  f.groupsel = s.xrange >= kFirstTen && s.xrange <= kAllGroups ? s.xrange - kFirstTen : 0;
  if (s.xrange == kRandomSample && s.selprob != 0) {
    std::snprintf(buf, sizeof buf, "%lf", s.selprob);
    f.prob = buf;
  }
  f.grouping = s.grouplevel ? 1 : 0;
}

// The shared steps of OK: false after a message.
bool okshared(DataGraphForm& f) {
  GraphSpec& s = graphspec;
  // The request is written before the probability is checked, so a refused OK leaves the new
  // xrange in graphspec.
  s.xrange = kFirstTen + f.groupsel;
  if (s.xrange == kRandomSample) {
    if (f.prob.find_first_not_of(" \t") == std::string::npos) {
      showmsg(kMsgNoProbability);
      return false;
    }
    s.selprob = std::atof(f.prob.c_str());
    // Text that is not a number becomes 0 through atof and is refused here; the negated test also
    // refuses NaN. Exactly 1 is accepted.
    if (!(s.selprob > 0) || s.selprob > 1) {
      showmsg(kMsgProbabilityRange);
      return false;
    }
  }
  // A dichotomous Z focus has no quartiles or halves to split by, so its range code is 0. Without
  // a Z focus the old code is left alone.
  if (s.z2var >= 0) s.z2range = s.z2dichot ? 0 : kZQuartiles + f.zsel;
  if (f.nlevels >= 3) s.grouplevel = f.grouping;
  return true;
}

// Looks only at the first term after the root, where varcode 0 marks the intercept.
bool hasintercept() { return tree.modelroot && tree.modelroot->next && tree.modelroot->next->varcode == 0; }

}  // namespace

// Builds the form in steps whose order matters: the estimate types that were not run are switched
// off, then all four for linear or categorical outcomes. The heterogeneous-variance case comes
// later because it relabels the first two and switches them on again. A source of 2 or 3 without
// its run falls back to 0 in graphspec itself.
OtherSettingsForm openothersettings() {
  GraphSpec& s = graphspec;
  const RunSettings& r = runsettings;
  OtherSettingsForm f;
  for (size_t k = 0; k < 4; ++k) {
    f.labels[k] = kEstimateLabels[k];
    f.enabled[k] = true;
  }
  if (!r.laplace && !r.emlaplace) {
    f.enabled[2] = false;
    if (s.gammasource == 2) s.gammasource = 0;
  }
  if (!r.agq) {
    f.enabled[3] = false;
    if (s.gammasource == 3) s.gammasource = 0;
  }
  const veq::OutcomeFamily family = outcomefamily(r);
  if (family.linear() || family.categorical()) f.enabled.fill(false);
  if (r.heterol1var) {
    f.labels[0] = "Heterogeneous";
    f.labels[1] = "Homogeneous";
    f.enabled[0] = f.enabled[1] = true;
  }
  if (s.graphkind == kGraphLevel1 && !family.linear()) f.enabled[1] = false;
  f.smooth = s.smoothx != 0;
  f.holdzero = s.holdzero != 0;
  f.source = s.gammasource;
  return f;
}

// Copies the chosen coefficient set into the values of gammaterms, which happens only when the
// source changes. Terms beyond the end of a shorter set become 0, and a source outside 1 to 3
// counts as 0.
void othersettingsok(const OtherSettingsForm& f) {
  GraphSpec& s = graphspec;
  s.smoothx = f.smooth ? 1 : 0;
  s.holdzero = f.holdzero ? 1 : 0;
  const int source = f.source >= 1 && f.source <= 3 ? f.source : 0;
  if (source == s.gammasource) return;
  s.gammasource = source;
  const std::vector<double>& v = graphdata.gammasets[sz(source)];
  for (size_t j = 0; j < graphdata.gammaterms.size(); ++j) graphdata.gammaterms[j].value = j < v.size() ? v[j] : 0.0;
}

DataGraphForm opendatagraph() {
  GraphSpec& s = graphspec;
  DataGraphForm f;
  f.nlevels = mtype.nlevels;
  const bool three = f.nlevels >= 3;
  switch (s.graphkind) {
    case kGraphBox2: case kGraphBox3: case kGraphResidBox: f.dialog = kDialogBox; break;
    case kGraphCi: f.dialog = kDialogCi; break;
    default: f.dialog = kDialogXY; break;
  }
  // Needs nlevels and dialog already set, since they decide the level-3 names and which unit count
  // is shown.
  openshared(f);
  f.sort = s.sortmedian ? 1 : 0;
  if (f.dialog == kDialogXY) {
    f.templ = s.graphkind == kGraphResidPred && three ? 2596 : three ? 2591 : 2588;
    f.title = "Choose X and Y variables";
    if (s.graphkind == kGraphResidPred) {
      // The graph's Y is the residual (the outcome less its predicted value), not the outcome.
      f.xnames = {"Pred. val."};
      f.ynames = {"Level-1 residual"};
      f.xyenabled = false;
    } else {
      f.xnames = f.ynames = mdmnames(0);
      f.xsel = s.xvar + 1 >= 0 ? s.xvar + 1 : 0;
      f.ysel = s.z1var + 1 >= 0 ? s.z1var + 1 : 0;
    }
    f.plot = s.plottype == kPlotScatter ? 0 : s.plottype == kPlotLineMarker ? 1 : 2;
    f.line = s.linestyle == 2 ? 1 : 0;
    if (three) {
      f.groupingenabled = true;
      if (s.openpagination == 0) s.pagination = 2;
    }
    f.pagination = s.pagination >= 1 && s.pagination <= 3 ? s.pagination - 1 : 0;
  } else if (f.dialog == kDialogBox) {
    f.templ = three ? 2592 : 2589;
    f.title = "Choose Y for box plot";
    if (s.graphkind == kGraphResidBox) {
      f.xnames = {"Level-1 residual"};
      f.xyenabled = false;
    } else {
      f.xnames = mdmnames(0);
      f.xsel = s.xvar + 1 >= 0 ? s.xvar + 1 : 0;
    }
    if (three) {
      s.pagination = 2;
      f.groupingenabled = true;
    }
  } else {
    f.templ = three ? 2595 : 2590;
    f.title = "95% Confidence Intervals";
    // This list has no "(not chosen)" entry, so xvar is the list position itself, without the
    // shift by one used in the other dialogs.
    if (hasintercept()) f.xnames.push_back(mdm.levels[0].name(0));
    for (int i = 0; i < graphdata.nvars[0] && sz(i) < graphdata.names[0].size(); ++i) f.xnames.push_back(graphdata.name(0, i));
    f.xsel = s.xvar >= 0 && sz(s.xvar) < f.xnames.size() ? s.xvar : 0;
    s.plottype = kPlotCi;
    f.resid = s.residtype == 2 ? 1 : 0;
    s.pagination = three ? 2 : 1;
    f.groupingenabled = three;
  }
  return f;
}

// Handles a choice in one of the Z-focus boxes; 380 is the level-2 box and any other number the
// level-3 one. Only one Z focus can be active, so the other box is cleared. Position 0 gives z2var
// -1, no focus.
void datazchange(DataGraphForm& f, int box) {
  GraphSpec& s = graphspec;
  const bool two = box == 380;
  const int sel = two ? f.l2sel : f.l3sel;
  (two ? f.l3sel : f.l2sel) = 0;
  s.z2level = two ? 1 : 2;
  s.z2var = sel - 1;
  if (!(f.dialog == kDialogCi && sel <= 0)) s.z2dichot = 0;
  const auto& recs = two ? graphdata.l2quartiles : graphdata.l3quartiles;
  // The quartile records have no "(not chosen)" entry, hence sel - 1. Outside the
  // confidence-interval dialog z2range keeps its value here, and okshared sets it to 0 on OK.
  if (sel > 0 && sz(sel - 1) < recs.size() && recs[sz(sel - 1)].dichotomous) {
    f.zenabled = false;
    s.z2dichot = 1;
    if (f.dialog == kDialogCi) s.z2range = 0;
    return;
  }
  f.zenabled = true;
  s.z2range = kZQuartiles + f.zsel;
}

void datapagination(DataGraphForm& f) {
  if (f.nlevels < 3) return;
  if (f.pagination == 0) {
    graphspec.grouplevel = 0;
    f.grouping = 0;
    f.groupingenabled = false;
  } else {
    // Only the form changes here; grouplevel follows when okshared copies it on OK.
    f.grouping = 1;
    f.groupingenabled = true;
  }
}

// Copies the form into graphspec, validates it and builds the curves. A refusal returns kDataStay
// before any curve is built, though the fields already copied keep their new values.
DataOk datagraphok(DataGraphForm& f) {
  GraphSpec& s = graphspec;
  if (f.dialog == kDialogXY) {
    if (s.graphkind == kGraphResidPred) {
      s.xlevel = s.z1level = 0;
    } else {
      // A level of -1 marks a missing choice. It is tested only after okshared, so a bad
      // probability is reported before a missing variable.
      s.xlevel = f.xsel > 0 ? 0 : -1;
      s.xvar = f.xsel > 0 ? f.xsel - 1 : -1;
      s.z1level = f.ysel > 0 ? 0 : -1;
      s.z1var = f.ysel > 0 ? f.ysel - 1 : -1;
    }
    if (!okshared(f)) return kDataStay;
    s.plottype = f.plot == 0 ? kPlotScatter : f.plot == 1 ? kPlotLineMarker : kPlotLine;
    // Stored as 1 or 2, the reverse of the test for 2 at opening; the other plot types leave the
    // line style as it was.
    if (s.plottype == kPlotLine) s.linestyle = f.line + 1;
    s.pagination = f.pagination + 1;
    if (s.xlevel == -1 || s.z1level == -1) {
      showmsg(kMsgChooseXY);
      return kDataStay;
    }
    datacurves();
    // A redraw is enough while the page layout equals the open one; a different pagination needs a
    // new arrangement.
    return s.pagination == s.openpagination ? kDataRedraw : kDataArrange;
  }
  s.sortmedian = f.sort;
  s.xdichot = 0;
  if (f.dialog == kDialogBox) {
    if (s.graphkind == kGraphResidBox) {
      s.xlevel = 0;
    } else {
      s.xlevel = f.xsel > 0 ? 0 : -1;
      s.xvar = f.xsel > 0 ? f.xsel - 1 : -1;
    }
    if (!okshared(f)) return kDataStay;
    if (s.xlevel == -1) {
      showmsg(kMsgChooseY);
      return kDataStay;
    }
    datacurves();
    return kDataRedraw;
  }
  s.xlevel = 0;
  s.xvar = f.xsel;
  if (!okshared(f)) return kDataStay;
  s.residtype = f.resid == 1 ? 2 : 1;
  cicurves();
  return kDataRedraw;
}

}  // namespace wveq
