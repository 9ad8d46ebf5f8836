/*
 * Takes a graph command from the menu to the point where its dialog can open. The steps check the
 * model and outcome family, load the graph file or the MDM data, reset graphspec and curveset, and
 * then set the kind, the plot type and the styles. The reset has to come before the kind is set. A
 * result of 0 ends the command, sometimes without a message; otherwise the result is the template
 * to open.
 */
#include "wveq/graphs/graphcommand.h"

#include <algorithm>
#include <string>

#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/graphs/mdmdata.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/family.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

int prepgraphcommand(int id, bool pageopen) {
  // The two data graphs draw from the data, so they can run without a model.
  const bool data = id == cmdgraphlines || id == cmdgraphbox;
  // 1. Without a model the model's graphs cannot be drawn: their commands are greyed.
  if (!tree.modelroot) greymodelgraphs();
  if (!tree.modelroot && !data) return 0;
  // 2.
  if (outcomefamily().categorical() && (id == cmdgraphresidbox || id == cmdgraphresidpred)) {
    showmsg(kMsgCannotGraphYet);
    return 0;
  }
  // 3.
  if (pageopen) return 0;
  // 4.
  mdmunits.maxl2perl3 = 1;
  const int t = mtype.modeltype;
  // Model graphs draw from the coefficients, so they skip this load.
  if (id != cmdgraphmodel && !mtype.iscross && mtype.nlevels == 3 && !loadmdmdata()) return 0;
  // 5.
  if (!readgraphfile(id)) {
    // A missing or refused graph file stops the graphs of the model, but data graphs then fall
    // back to the MDM data.
    if (!data || !readgraphdata()) return 0;
  }
  // 6.
  graphcommandreset();
  curveset.npoints = curveset.nz1vals = curveset.nz2vals = 0;
  curveset.legendtext.assign(kSeriesEntries, std::string());
  // 7.
  if ((id == cmdgraphcoefs || id == cmdgraphci) && typespec(t).datagraphs) {
    buildcoeftables();
    graphspec.pagination = 1;
  }
  // 8.
  const int L = mtype.nlevels;
  if (L == 2) {
    if (id != cmdgraphmodel) makequartiles();
    // One colour entry per level-2 unit; the limit at 0 keeps a negative count from becoming a
    // huge size.
    curveset.curvecolor.assign(static_cast<size_t>(std::max(mdm.levels[1].nunits, 0)), 0);
    graphspec.grouplevel = 0;
  } else if (L == 3) {
    if (id == cmdgraphmodel) {
      graphspec.grouplevel = 0;
    } else {
      makequartiles();
      graphspec.grouplevel = 1;
    }
    curveset.curvecolor.assign(static_cast<size_t>(std::max(mdm.levels[1].nunits, 0)), 0);
  } else if (L == 4 && id == cmdgraphmodel) {
    curveset.curvecolor.assign(static_cast<size_t>(std::max(mdm.levels[1].nunits, 0)), 0);
  }
  // 9.
  GraphSpec& s = graphspec;
  int templ = 0;
  // Four-level models count as three here and share those templates, except for model graphs,
  // which have their own.
  const bool three = L >= 3;
  switch (id) {
    case cmdgraphmodel:
      s.graphkind = kGraphModel;
      s.plottype = kPlotLine;
      graphdata.termcounts.clear();
      // Needs the coefficient values loaded in step 5, and pairs them with the terms of the model.
      setgraphcoefs();
      templ = L >= 4 ? 2631 : 2532;
      break;
    case cmdgraphcoefs:
      s.graphkind = kGraphLevel1;
      s.plottype = kPlotLine;
      templ = three ? 2593 : 2577;
      break;
    case cmdgraphlines:
      s.graphkind = three ? kGraphData3 : kGraphData2;
      s.plottype = kPlotScatter;
      templ = three ? 2591 : 2588;
      break;
    case cmdgraphbox:
      s.graphkind = three ? kGraphBox3 : kGraphBox2;
      s.plottype = kPlotBox;
      templ = three ? 2592 : 2589;
      break;
    case cmdgraphresidbox:
      s.graphkind = kGraphResidBox;
      s.plottype = kPlotBox;
      templ = three ? 2592 : 2589;
      break;
    case cmdgraphresidpred:
      s.graphkind = kGraphResidPred;
      s.plottype = kPlotLine;
      templ = three ? 2596 : 2588;
      break;
    case cmdgraphci:
      s.graphkind = kGraphCi;
      s.plottype = kPlotCi;
      templ = three ? 2595 : 2590;
      break;
    default: return 0;
  }
  resetgraphstyle();
  // 10. The intervals start from the intercept and the first ten groups.
  if (id == cmdgraphci) {
    s.xlevel = 0;
    s.xvar = 0;
    s.xrange = kFirstTen;
  }
  return templ;
}

void greymodelgraphs() {
  menustate.enable(cmdgraphmodel, false);
  // In the other families the commands of the level-1 equations are left as they are.
  if (mtype.ishier)
    for (int c : {cmdgraphcoefs, cmdgraphresidbox, cmdgraphresidpred, cmdgraphci}) menustate.enable(c, false);
}

int graphdialogparam() {
  const int k = graphspec.graphkind;
  return (k == kGraphData2 || k == kGraphData3 || k == kGraphBox2 || k == kGraphBox3 || k == kGraphResidBox ||
          k == kGraphResidPred)
             ? 1
             : 0;
}

}  // namespace wveq
