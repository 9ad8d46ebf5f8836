// The window side of saving, opening and running a model: the process starter that shows a console
// program's output while it runs (and ends it when the user cancels), the built-in viewer and
// editor of listings and command files, the not-saved dialogs, and one handler per menu command
// (103 Save, 104 Save As, 108 Run Analysis, 139 View Output, 152 Edit command file, 102 Open) that
// the main window's dispatch calls.
#pragma once
#include <QDialog>
#include <QProcess>
#include <functional>
#include <string>
#include <vector>

#include "wveq/cmdfile/runprogram.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace wveq {

// The window while a console program runs: its output as it comes, an answer line (with Send, Yes
// and No) whose text goes to the program's input, and "Cancel", which ends the program.
class RunWindow : public QDialog {
 public:
  RunWindow(QWidget* parent, const QString& program, const QStringList& args);
  // Starts the program and waits for it with the window shown (the front end stays painted).
  RunOutcome run();
  QString output() const;
  bool cancelled() const { return cancelled_; }
  // Ends the program: asked to stop first, killed when it does not within two seconds.
  void cancel();
  // Escape and the close box while the program runs cancel it as "Cancel" does; the window stays
  // until the program has ended, so that nothing waits on a run nobody sees.
  void reject() override;
  // Sends a line to the program's input (and shows it after the program's question).
  void answer(const QString& line);

 private:
  void ended();

  QProcess proc_;
  QPlainTextEdit* text_ = nullptr;
  QLineEdit* answer_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<QWidget*> answering_;
  bool cancelled_ = false;
};

// The starter of the window layer: a waited run in a RunWindow; otherwise started detached. The
// run window closes the moment the program ends; the output of a run that failed (not one the user
// cancelled) stays on the screen in a window of its own ("runoutput"), since the reason is there.
RunOutcome windowrunner(const std::string& program, const std::vector<std::string>& args, bool wait);
// Installs windowrunner as the front end's process starter.
void installwindowrunner();

// The built-in viewer of listings and statistics files (read-only) and editor of command files
// (editable, with "Save").
class TextViewer : public QDialog {
 public:
  TextViewer(QWidget* parent, const QString& path, bool editable);
  QString text() const;
  // Writes the text back to the file (whole-file write); false after a message.
  bool save();

 private:
  QString path_;
  QPlainTextEdit* edit_ = nullptr;
};

// Shows a listing, not waited for: HTML in the desktop's browser when the preferences say so and
// the desktop has one (with "view HTML in Word", by the desktop's handler of the file), else in a
// view of its own, white with dark text; text, and a listing that cannot be read, in the built-in
// viewer (which says it cannot be opened).
void showlisting(QWidget* owner, const std::string& path);
// Replaces the look-up of the desktop's web browser (tests; empty: the look-up again).
void setbrowsercheck(std::function<bool()> check);

// The not-saved dialog (2509 before a run, 2533 before New, Open, Exit, Make MDM; 2534 the
// Make-MDM dialog's template, whose flag is templateflag). Returns SaveState afterwards.
int notsaveddialog(QWidget* owner, int dialogid, int* templateflag = nullptr);

// The not-saved check of commands 102, 106, 107, 160, 161 and 179: false when the command stops.
bool notsavedcheck(QWidget* owner);

void savecommand(QWidget* owner);         // 103
void saveascommand(QWidget* owner);       // 104
// 108; the output window of a failed run is then brought to the front.
void runanalysiscommand(QWidget* owner);
// 139; param kListingOfEarlierRun (posted after a failed run that wrote no listing) says so
// instead of showing the earlier run's listing.
void viewoutputcommand(QWidget* owner, int param = 0);
void editcmdcommand(QWidget* owner);      // 152
// 102: param 1 reads paths.cmdpath (start-up file, after 152), else asks for a command file after
// the not-saved check. 1 when a model was read: the main window then makes its level buttons.
int opencmdcommand(QWidget* owner, int param);

}  // namespace wveq
