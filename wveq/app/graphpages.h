// The graph page windows on the Qt chart library: the graph code's page table and chart builder
// draw through it; the page commands that need a dialog ("Save As Metafile", "Printer setup...",
// "Graph Settings") are handled here, the others by the page logic; a page closed by the user
// releases the graph state.
#pragma once
#include <functional>
#include <string>

class QWidget;

namespace wveq {

class QtChartLibrary;

// Makes lib the library of the graph pages and routes its page commands and closings.
void installgraphpages(QtChartLibrary& lib);
// The graph windows of the request the dialog left (the main window's last step of a graph
// command): the per-slot lists, then one page per category chain (or one page for the other
// kinds), shown. Returns the first page, 0 when none was made.
int opengraphwindows();
// The graph dialog of the current graph kind, modal, owned by parent; true on OK. Kinds 1 and 2
// open the equation graphing dialog; the other kinds the opener installed for them (tests), else
// their data-graph dialog.
bool opengraphdialog(QWidget* parent);
void setgraphdialogopener(int kind, std::function<bool(QWidget* parent)> open);
// Asks where to save a page: the path ("" when cancelled). Tests install their own.
void setsavepageprompt(std::function<std::string(QWidget* parent)> ask);
// Saves a page by the name's ending: .png, .pdf, else SVG (".svg" added when the name has no
// ending). Shows a message when the file cannot be written.
bool savegraphpage(int page, std::string path);

}  // namespace wveq
