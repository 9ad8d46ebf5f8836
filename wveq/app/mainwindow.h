// The main window: menu, level buttons, the labels window, the "Mixed" button and the model area
// where the equations are drawn and clicked. Every command of the menu, the buttons, the
// accelerators and the popup menus is run by id through runcommand, one handler a command, so
// tests trigger them as the menu does.
#pragma once
#include <QMainWindow>
#include <QMap>
#include <QPoint>
#include <QVector>
#include <functional>

#include "wveq/display/drawlist.h"
#include "wveq/model/edit.h"

class QAction;
class QPushButton;
class QScrollBar;

namespace wveq {

class LabelsWindow;
class ModelArea;
class MixedWindow;

// Shows a popup menu at a global point and returns the chosen command (0: none). Tests install
// their own chooser.
using PopupChooser = std::function<int(const PopupMenu& menu, QPoint global)>;
// The answer of the not-saved dialog: 1 "Save", 2 "Save as", 3 "That's OK", 0 "Cancel".
using NotSavedAsker = std::function<int()>;
// The name of the SVG file to write (empty: cancelled), given the proposed one.
using SvgNameChooser = std::function<QString(const QString& proposed)>;

class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;
  // The file named on the command line: an MDM file opens (106), a command file is remembered
  // and its command posted (102), anything else is ignored.
  void startfile(QString path);
  // Runs a command as the menu, a button, an accelerator or a posted message does.
  void runcommand(int id, int param = 0);
  QAction* action(int id) const { return actions_.value(id); }
  LabelsWindow* labels() const { return labels_; }
  ModelArea* modelarea() const { return modelarea_; }
  QVector<QPushButton*> levelbuttons() const { return levelbuttons_; }
  QWidget* mixedwindow() const;
  QPushButton* returnbutton() const { return return_; }
  QScrollBar* scrollbar() const { return vscroll_; }
  // The level slot shown in the labels window (0-based), -1 none.
  int shownlevel() const;
  // Lays the children out for the current size and family.
  void layoutchildren();
  // Enables and grays the actions from the menu state and runs posted commands.
  void syncmenu();
  // Lays the model out again (rectangles, counts, scroll range) and repaints it.
  void redraw();
  // The last layout of the model area.
  const DrawList& drawn() const { return drawn_; }
  // A mouse button pressed at (x, y) of the main window's client area.
  void modelclick(int x, int y, bool right);
  // Scrolls the model area by lines (the wheel: minus the notches).
  void scrolllines(int lines);
  // Scrolls the model area to a line, kept in the scroll bar's range.
  void scrollto(int line);
  // Shows the names of a level slot in the labels window and marks its button.
  void showlevel(int slot);
  // Runs a command of the labels window's popup menus.
  void labelmenucommand(int cmd);

  PopupChooser chooser;
  NotSavedAsker notsavedasker;
  SvgNameChooser svgname;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void buildmenu();
  void applymenustate();
  void makelevelbuttons();
  void dropmodelchildren();
  void modelopened();
  void marklevelbutton(int slot);
  void openmdmfile(int param);
  void setmixedwindow(int open);
  bool notsavedcheck();
  void notbuilt(int id);
  void saveemf();
  void enterexplore(int level);
  void leaveexplore();
  void toggle2(int slot);
  void toggle34(int id, int slot);
  void levelbutton(int slot);
  void openhelp(bool manual);
  void placemixed(int height);
  void relayout();

  QMap<int, QAction*> actions_;
  LabelsWindow* labels_ = nullptr;
  ModelArea* modelarea_ = nullptr;
  QScrollBar* vscroll_ = nullptr;
  QPushButton* outcome_ = nullptr;
  QPushButton* mixed_ = nullptr;
  QPushButton* return_ = nullptr;
  QVector<QPushButton*> levelbuttons_;
  MixedWindow* mixedwin_ = nullptr;
  QWidget* central_ = nullptr;
  DrawList drawn_;
  bool closing_ = false;
};

// The labels window: the names of one level slot, one a line from its scroll position; each
// name's rectangle is recorded in its LabelItem; a click opens the variable popup menu.
class LabelsWindow : public QWidget {
 public:
  LabelsWindow(QWidget* parent, MainWindow* main);
  void showlevel(int slot);
  int level() const { return level_; }
  // The names shown, in order.
  QStringList names() const;
  QScrollBar* scrollbar() const { return scroll_; }
  // Lays the names of the shown level out and records their rectangles.
  void paintlabels(DrawList& list);
  // A click at (x, y) of the window.
  void click(int x, int y);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  MainWindow* main_;
  QScrollBar* scroll_;
  int level_ = -1;
  int red_ = -1;  // the name drawn in red while its menu is open
};

// The model area: the equations (or the start picture) drawn from the main window's layout.
class ModelArea : public QWidget {
 public:
  ModelArea(QWidget* parent, MainWindow* main);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  MainWindow* main_;
};

}  // namespace wveq
