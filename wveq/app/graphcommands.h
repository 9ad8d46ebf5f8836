// The graph commands of the main window, one handler each for the menu dispatch: the command's
// steps up to its dialog (the logic layer's prepgraphcommand), the dialog of the kind, and the
// graph windows when the dialog left an X focus. A handler returns true when a window opened; a
// graph command does nothing while a graph page is open.
#pragma once

class QWidget;

namespace wveq {

class ChartLibrary;

bool graphmodelcommand(QWidget* parent);      // 155 "&Model graphs"
bool graphlevel1command(QWidget* parent);     // 277 "Level-1 equation graphing"
bool graphdatalinescommand(QWidget* parent);  // 278 line and scatter plots
bool graphdataboxescommand(QWidget* parent);  // 279 box-and-whisker plots
bool graphresidboxcommand(QWidget* parent);   // 282 level-1 residual box-whisker
bool graphresidpredcommand(QWidget* parent);  // 283 level-1 residual vs. predicted value
bool graphintervalscommand(QWidget* parent);  // 284 confidence intervals
// Any of them by command id (false for another id).
bool graphcommand(int commandid, QWidget* parent);

// The chart library of the graph pages (Qt Charts), made at its first use; the sample generator
// is seeded with the time then.
ChartLibrary& chartlibrary();
// A page opened outside the graph commands that counts as the first graph page (0 none): a graph
// command does nothing while it is open, and a refused request closes it.
void setfirstgraphpage(int page);

}  // namespace wveq
