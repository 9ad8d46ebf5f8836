/*
 * Connects the graph logic to its Qt windows: it opens the pages of a request, runs the dialogs
 * that page commands need and saves pages to files. installgraphpages must run first, because the
 * other functions reach the chart library through the pointer it registers and give up when there
 * is none. After that a page command arrives at pagecommand, which handles the ones with dialogs
 * and passes the rest on to the page logic. The graph dialogs and the save prompt are held in
 * replaceable function objects.
 */
#include "wveq/app/graphpages.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPageSetupDialog>
#include <QScreen>
#include <QWidget>
#include <map>

#include "wveq/app/chartqt.h"
#include "wveq/app/datagraphdlgs.h"
#include "wveq/app/eqgraphdlg.h"
#include "wveq/display/equation.h"
#include "wveq/graphs/chartslots.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"

namespace wveq {

namespace {

// The front end's own message for a page that could not be saved.
constexpr const char* kMsgPageNotSaved = "Unable to save the graph as %s";

// Openers by graph kind, made at the first use. An empty function stored for a kind counts as no
// opener, because opengraphdialog tests it before calling.
std::map<int, std::function<bool(QWidget*)>>& dialogopeners() {
  static std::map<int, std::function<bool(QWidget*)>> m;
  return m;
}

std::function<std::string(QWidget*)>& saveprompt() {
  static std::function<std::string(QWidget*)> f = [](QWidget* parent) {
    QString filter = QStringLiteral("SVG (*.svg)");
    const QString name = QFileDialog::getSaveFileName(parent, QStringLiteral("Save As Metafile"),
                                                      QString::fromStdString(paths.curdir),
                                                      QStringLiteral("SVG (*.svg);;PNG (*.png);;PDF (*.pdf)"), &filter);
    if (name.isEmpty()) return std::string();
    std::string path = name.toStdString();
    // A name typed without an ending gets that of the chosen filter: "plot" under the PDF filter
    // becomes "plot.pdf". A name with an ending is kept, whatever the filter says.
    if (QFileInfo(name).suffix().isEmpty()) path += filter.startsWith("PNG") ? ".png" : filter.startsWith("PDF") ? ".pdf" : ".svg";
    return path;
  };
  return f;
}

// The cast relies on installgraphpages having registered a QtChartLibrary; a null pointer stays
// null and the callers test for it.
QtChartLibrary* qtlib() { return static_cast<QtChartLibrary*>(chartlib()); }

void pagecommand(int page, int command) {
  QtChartLibrary* lib = qtlib();
  if (!lib) return;
  QWidget* w = lib->pagewidget(page);
  switch (command) {
    case pgsaveas: {
      // The current folder is kept across the dialog.
      const std::string folder = paths.curdir;
      const std::string path = saveprompt()(w);
      paths.curdir = folder;
      if (!path.empty()) savegraphpage(page, path);
      return;
    }
    case pgprintsetup: {
      QPageSetupDialog dlg(&lib->printer(), w);
      dlg.exec();
      return;
    }
    case pgsettings:
      // Settings are taken from the page at index 0 alone; on other pages the command does
      // nothing.
      if (graphpageindex(page) == 0 && opengraphdialog(w)) {
        // openpagination is the value the pages were opened with. When the dialog changed it the
        // graphs must be arranged anew, except for the model graph; otherwise a redraw is enough.
        if (graphspec.pagination != graphspec.openpagination && graphspec.graphkind != kGraphModel) arrangegraphs();
        else redrawgraphwindows();
      }
      return;
    default: graphpagecommand(page, command); return;
  }
}

}  // namespace

void installgraphpages(QtChartLibrary& lib) {
  setchartlibrary(&lib);
  lib.setcommandhandler(pagecommand);
  lib.setclosehandler([](int page) { graphpageclosed(page); });
  // The header strip of an eight-chart page holds a line of legend text.
  const QFontMetrics fm(QFont(QStringLiteral("Liberation Sans"), 10));
  // Room for two lines of the legend font plus 2 pixels, but never less than an equation line: a
  // font height of 16 gives at least 34.
  graphpagestate.lineheight = std::max(eqmetrics.lineheight, fm.height() * 2 + 2);
  // QRect::bottom() is the last row inside the area, so one is added to get the edge: rows 0 to
  // 1039 give 1040. Without a screen the earlier value stays.
  if (const QScreen* s = QApplication::primaryScreen()) graphpagestate.workbottom = s->availableGeometry().bottom() + 1;
}

int opengraphwindows() {
  QtChartLibrary* lib = qtlib();
  if (!lib || graphspec.xlevel == -1) return 0;
  if (!allocgraph()) return 0;
  // Remembered so that the settings command can tell later whether the pagination was changed.
  graphspec.openpagination = graphspec.pagination;
  graphpagestate.curpage = 0;
  const int k = graphspec.graphkind;
  const bool data = k == kGraphData2 || k == kGraphData3 || k == kGraphBox2 || k == kGraphBox3;
  // A count of 0 is treated as one equation, so that at least one page is tried.
  const int neqs = std::max(1, runsettings.neqs);
  int first = 0;
  auto open = [&](int a) {
    const int page = newgraphwindow(a, data);
    // A page that could not be made is skipped and the remaining ones are still tried; the result
    // is the first one that succeeded.
    if (!page) return;
    if (!first) first = page;
    if (QWidget* w = lib->pagewidget(page)) w->show();
  };
  // With several equations, kinds other than the model graph share one page, asked for with 6
  // instead of an equation index. The model graph opens a page per equation: 3 equations ask for
  // 0, 1 and 2.
  if (neqs > 1 && k != kGraphModel) open(6);
  else
    for (int a = 0; a < neqs; ++a) open(a);
  return first;
}

bool opengraphdialog(QWidget* parent) {
  const int kind = graphspec.graphkind;
  if (kind == kGraphModel || kind == kGraphLevel1) {
    EqGraphDialog dlg(parent);
    return dlg.exec() == QDialog::Accepted;
  }
  auto it = dialogopeners().find(kind);
  if (it != dialogopeners().end() && it->second) return it->second(parent);
  return opendatagraphdialog(parent);
}

void setgraphdialogopener(int kind, std::function<bool(QWidget*)> open) { dialogopeners()[kind] = std::move(open); }

void setsavepageprompt(std::function<std::string(QWidget*)> ask) { saveprompt() = std::move(ask); }

bool savegraphpage(int page, std::string path) {
  QtChartLibrary* lib = qtlib();
  if (!lib) return false;
  const QString suffix = QFileInfo(QString::fromStdString(path)).suffix().toLower();
  if (suffix.isEmpty()) path += ".svg";
  // An ending other than png or pdf keeps its name but is written as SVG, so "chart.txt" holds SVG
  // data. The ending was lowered above, so "PNG" counts as png.
  const PageFormat f = suffix == "png" ? PageFormat::png : suffix == "pdf" ? PageFormat::pdf : PageFormat::svg;
  if (lib->savepage(page, path, f)) return true;
  char buf[1200];
  // snprintf cuts a very long path to fit the buffer, so the message may be shortened but does not
  // overrun.
  std::snprintf(buf, sizeof buf, kMsgPageNotSaved, path.c_str());
  showmsg(buf);
  return false;
}

}  // namespace wveq
