// The main window: menu, level buttons, the labels window, the "Mixed" button and the model
// area with the start picture. Commands are run by id (runcommand), so tests trigger them as the
// menu does.
#pragma once
#include <QMainWindow>
#include <QMap>
#include <QVector>

class QAction;
class QPushButton;

namespace wveq {

class LabelsWindow;
class ModelArea;

class MainWindow : public QMainWindow {
 public:
  // Places the window in the screen's work area as the start-up does.
  explicit MainWindow(QWidget* parent = nullptr);
  // The file named on the command line: an MDM file opens (106), a command file is remembered
  // and its command posted (102), anything else is ignored.
  void startfile(QString path);
  // Runs a command as the menu, a button or a posted message does.
  void runcommand(int id, int param = 0);
  QAction* action(int id) const { return actions_.value(id); }
  LabelsWindow* labels() const { return labels_; }
  QVector<QPushButton*> levelbuttons() const { return levelbuttons_; }
  // The level slot shown in the labels window (0-based), -1 none.
  int shownlevel() const;
  // Lays the children out for the current size and family.
  void layoutchildren();
  // Enables and grays the actions from the menu state and runs posted commands.
  void syncmenu();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void buildmenu();
  void makelevelbuttons();
  void marklevelbutton(int slot);
  void openmdmfile(int param);
  void showlevel(int slot);
  void mixedwindow(int open);
  int lineheight() const;
  int wwidth() const;

  QMap<int, QAction*> actions_;
  LabelsWindow* labels_ = nullptr;
  ModelArea* modelarea_ = nullptr;
  QPushButton* outcome_ = nullptr;
  QPushButton* mixed_ = nullptr;
  QVector<QPushButton*> levelbuttons_;
  QWidget* mixedwin_ = nullptr;
  QWidget* central_ = nullptr;
};

// The labels window: the names of one level slot, one a line; each name's rectangle is recorded
// in its LabelItem.
class LabelsWindow : public QWidget {
 public:
  explicit LabelsWindow(QWidget* parent);
  void showlevel(int slot);
  int level() const { return level_; }
  // The names shown, in order.
  QStringList names() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int level_ = -1;
};

// The model area: the start picture while no MDM file is open.
class ModelArea : public QWidget {
 public:
  explicit ModelArea(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace wveq
