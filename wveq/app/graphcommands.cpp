#include "wveq/app/graphcommands.h"

#include <ctime>

#include "wveq/app/chartqt.h"
#include "wveq/app/datagraphdlgs.h"
#include "wveq/app/eqgraphdlg.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphcommand.h"
#include "wveq/graphs/graphspec.h"

namespace wveq {

namespace {

int& firstpage() {
  static int p = 0;
  return p;
}

bool pageopen() { return firstpage() != 0 && chartlibrary().pageexists(firstpage()); }

bool run(int id, QWidget* parent) {
  chartlibrary();
  if (!prepgraphcommand(id, pageopen())) return false;
  const int kind = graphspec.graphkind;
  if (kind != kGraphModel && kind != kGraphLevel1) return opendatagraphdialog(parent);
  EqGraphDialog dlg(parent);
  dlg.exec();
  return graphspec.xlevel != -1;
}

}  // namespace

ChartLibrary& chartlibrary() {
  // Made once and kept to the end: its pages are windows, which must not outlive the application.
  static QtChartLibrary& lib = *new QtChartLibrary;
  static const bool once = [] {
    seedgraphsample(static_cast<unsigned>(std::time(nullptr)));
    setfirstpagecloser([] {
      if (firstpage()) lib.closepage(firstpage());
      firstpage() = 0;
    });
    return true;
  }();
  (void)once;
  return lib;
}

void setfirstgraphpage(int page) { firstpage() = page; }

bool graphmodelcommand(QWidget* parent) { return run(cmdgraphmodel, parent); }
bool graphlevel1command(QWidget* parent) { return run(cmdgraphcoefs, parent); }
bool graphdatalinescommand(QWidget* parent) { return run(cmdgraphlines, parent); }
bool graphdataboxescommand(QWidget* parent) { return run(cmdgraphbox, parent); }
bool graphresidboxcommand(QWidget* parent) { return run(cmdgraphresidbox, parent); }
bool graphresidpredcommand(QWidget* parent) { return run(cmdgraphresidpred, parent); }
bool graphintervalscommand(QWidget* parent) { return run(cmdgraphci, parent); }

bool graphcommand(int id, QWidget* parent) {
  switch (id) {
    case cmdgraphmodel: case cmdgraphcoefs: case cmdgraphlines: case cmdgraphbox: case cmdgraphresidbox:
    case cmdgraphresidpred: case cmdgraphci:
      return run(id, parent);
    default: return false;
  }
}

}  // namespace wveq
