#include "wveq/app/graphcommands.h"

#include <ctime>

#include "wveq/app/chartqt.h"
#include "wveq/app/graphpages.h"
#include "wveq/app/mainwindow.h"
#include "wveq/graphs/chartslots.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphcommand.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/model/mdmheader.h"

namespace wveq {

namespace {

int& firstpage() {
  static int p = 0;
  return p;
}

bool pageopen() {
  return graphpageopen() || (firstpage() != 0 && chartlibrary().pageexists(firstpage()));
}

// The command's steps, its dialog, and the graph windows when the dialog left an X focus.
bool run(int id, QWidget* parent) {
  chartlibrary();
  // A data graph without an MDM file asks for one first.
  if ((id == cmdgraphlines || id == cmdgraphbox) && !mdm.loaded && !pageopen())
    if (auto* mw = dynamic_cast<MainWindow*>(parent)) mw->runcommand(cmdnewmodel);
  if (!prepgraphcommand(id, pageopen())) return false;
  const int kind = graphspec.graphkind;
  const bool ok = opengraphdialog(parent);
  // A data graph opens its windows only on OK (a residual graph arrives with its X focus set).
  if (kind != kGraphModel && kind != kGraphLevel1 && !ok) return false;
  if (graphspec.xlevel == -1) return false;
  return opengraphwindows() != 0;
}

}  // namespace

ChartLibrary& chartlibrary() {
  // Made once and kept to the end: its pages are windows, which must not outlive the application.
  static QtChartLibrary& lib = *new QtChartLibrary;
  static const bool once = [] {
    seedgraphsample(static_cast<unsigned>(std::time(nullptr)));
    installgraphpages(lib);
    setfirstpagecloser([] {
      if (firstpage() && lib.pageexists(firstpage())) lib.closepage(firstpage());
      firstpage() = 0;
      closegraphpages();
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
