/*
 * Runs the main window: its menu, level buttons, variable list, model drawing and the mixed-model
 * window below it. Menu entries, buttons, shortcuts and popup choices meet in runcommand, which
 * ends with syncmenu, and that refreshes the enabled states and runs commands posted in the
 * meantime. The model itself lives in shared state such as mdm, tree, mtype and docstate, so a
 * handler changes that state and then calls redraw. redraw lays the drawing out into drawn_ at
 * once and leaves the painting to Qt, while clicks are matched against the rectangles that the
 * layout left behind.
 */
#include "wveq/app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include "wveq/app/dialogs.h"
#include "wveq/app/eqpainter.h"
#include "wveq/app/filedialog.h"
#include "wveq/app/graphcommands.h"
#include "wveq/app/mdmdialogs.h"
#include "wveq/app/mixedwindow.h"
#include "wveq/app/runwindow.h"
#include "wveq/app/settings.h"
#include "wveq/app/settingsdialogs.h"
#include "wveq/app/subdialogs.h"
#include "wveq/display/equation.h"
#include "wveq/explore/drawexplore.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

namespace wveq {

namespace {

inline constexpr const char* kMsgL1First = "Level-1 outcome must be chosen first!";
inline constexpr const char* kMsgNoEmf = "Cannot create .emf file!";
inline constexpr const char* kMsgNotSaved = "This model has not been saved.";

QColor bgcolour() { return colourof(gui.bgcolor); }

// The menu text of a command (without its ampersands), or its id.
QString commandtext(int id) {
  // The first entry with this id gives the text; an id missing from the menu is shown by its
  // number.
  for (const MenuEntry& e : menutable())
    if (e.command == id) return QString::fromLatin1(e.text).remove(QLatin1Char('&'));
  return QStringLiteral("command %1").arg(id);
}

int defaultchooser(QWidget* owner, const PopupMenu& m, QPoint global) {
  QMenu menu(owner);
  for (const PopupItem& it : m.items) {
    QAction* a = menu.addAction(QString::fromStdString(it.text));
    a->setData(it.command);
    a->setEnabled(it.enabled);
  }
  QAction* chosen = menu.exec(global);
  // Dismissing the menu gives 0, which callers take as no choice, so a usable item needs a nonzero
  // command.
  return chosen ? chosen->data().toInt() : 0;
}

// The MDM file as the command files name it: by its whole path, whichever way it was opened (a
// relative name on the command line, the name typed in a Make-MDM dialog, a command file's
// header), so that the file finds it from any folder.
std::string absolutepath(const std::string& path) {
  // An empty path stays empty instead of being resolved. A relative one is resolved against the
  // process's working directory at the time of the call.
  if (path.empty()) return path;
  return QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("WveqWClass"));
  setWindowTitle(QString::fromLatin1(kStartTitle));
  // The measurer must be installed before the equations are measured. The metrics that result
  // decide the button, list and scroll geometry in layoutchildren.
  seteqmeasurer(&qtmeasurer());
  measureequations();
  const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect(0, 0, 1024, 768);
  // QRect's right and bottom are the last pixels inside, while the edges passed here lie one past
  // them: 0 to 1919 is passed as 1920.
  const WinRect r = mainwindowrect(area.left(), area.top(), area.right() + 1, area.bottom() + 1);
  // The place is the frame's (title bar included), as on the desktop the rule is written for;
  // setGeometry would put the client area there and push the title bar above the screen.
  resize(r.w, r.h);
  // Sizing the window before its children exist works because it is still hidden: Qt holds the
  // resize event back until the window is shown, and resizeEvent uses children made below.
  move(r.x, r.y);
  central_ = new QWidget(this);
  setCentralWidget(central_);
  applycolours(central_);
  labels_ = new LabelsWindow(central_, this);
  modelarea_ = new ModelArea(central_, this);
  vscroll_ = new QScrollBar(Qt::Vertical, central_);
  vscroll_->setObjectName(QStringLiteral("modelscroll"));
  vscroll_->setRange(0, 1);
  vscroll_->setPageStep(5);
  connect(vscroll_, &QScrollBar::valueChanged, this, [this](int v) { scrollto(v); });
  mixed_ = new QPushButton(QStringLiteral("Mixed"), central_);
  mixed_->setObjectName(QStringLiteral("ctl_478"));
  connect(mixed_, &QPushButton::clicked, this, [this] { runcommand(cmdmixedbutton); });
  // The chooser, notsavedasker and svgname are replaceable functions. Their callers test them
  // first, and without one the answer counts as no choice.
  chooser = [this](const PopupMenu& m, QPoint g) { return defaultchooser(this, m, g); };
  // The not-saved dialog saves, saves as or lets go itself; what is left is whether to go on.
  notsavedasker = [this] { return notsaveddialog(this, 2533) == 1 ? 0 : 3; };
  svgname = [this](const QString& proposed) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save model as SVG"), proposed, QStringLiteral("Scalable Vector Graphics (*.svg)"));
  };
  // The accelerators: u 408, r 409, F1 405 (Ctrl+C 1275 is left to the default handling).
  const std::pair<QKeySequence, int> keys[] = {{QKeySequence(Qt::Key_U), cmdacceleru}, {QKeySequence(Qt::Key_R), cmdaccelerr}, {QKeySequence(Qt::Key_F1), cmdhelp}};
  for (const auto& [key, id] : keys) {
    auto* s = new QShortcut(key, this);
    // Copied to a plain local because a structured binding cannot be captured by a lambda before
    // C++20.
    const int cmd = id;
    connect(s, &QShortcut::activated, this, [this, cmd] { runcommand(cmd); });
  }
  // The quit waits for the event loop. main opens its start file before exec() runs, and a direct
  // quit at that point would have no effect.
  setquithandler([] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
  buildmenu();
  syncmenu();
  // Posted after the syncmenu above, so the mixed-model window does not open inside the
  // constructor. The timer below, or an earlier syncmenu from startfile, runs it once the main
  // window is shown and has a frame to be placed against.
  if (gui.showmixed) menustate.post(cmdmixedwindow, 1);
  QTimer::singleShot(0, this, [this] { syncmenu(); });
}

MainWindow::~MainWindow() {
  // The handler and drawstate are shared state that outlives this window, so both are reset here.
  setquithandler(nullptr);
  drawstate.mixedopen = false;
  // The temporary command file goes with the window.
  if (!paths.tempcmdpath.empty()) QFile::remove(QString::fromStdString(paths.tempcmdpath));
}

// Builds the menu from a flat table in which the level gives the nesting: 0 is the bar, 1 the
// current menu and 2 the current submenu. The order of entries therefore matters, since an entry
// goes under the most recent parent. At level 1, command 0 stands for a separator when the text is
// empty and opens a submenu otherwise.
void MainWindow::buildmenu() {
  QMenu* menu = nullptr;
  QMenu* sub = nullptr;
  for (const MenuEntry& e : menutable()) {
    const QString text = QString::fromLatin1(e.text);
    auto add = [&](QWidget* into) {
      auto* a = new QAction(text, into);
      a->setObjectName(QStringLiteral("cmd_%1").arg(e.command));
      const int id = e.command;
      connect(a, &QAction::triggered, this, [this, id] { runcommand(id); });
      // Registered by command id so that applymenustate can find it again.
      actions_[e.command] = a;
      into->addAction(a);
      return a;
    };
    if (e.level == 0) {
      if (e.command > 0) {
        // An action placed directly on the bar has no menu, so level 1 entries right after it are
        // dropped until the next menu starts.
        menu = nullptr;
        add(menuBar());
        continue;
      }
      menu = menuBar()->addMenu(text);
      // The whole menu is entered under its own id, so that it can be enabled and disabled like a
      // command.
      if (e.command == menuothersettings) actions_[menuothersettings] = menu->menuAction();
      sub = nullptr;
    } else if (e.level == 1 && menu) {
      if (e.command == 0 && text.isEmpty()) {
        menu->addSeparator();
      } else if (e.command == 0) {
        sub = menu->addMenu(text);
      } else {
        add(menu);
        // A plain command ends the submenu before it; a separator does not.
        sub = nullptr;
      }
    } else if (e.level == 2 && sub) {
      add(sub);
    }
  }
}

// Copies the enabled states from menustate into the actions and the Mixed button. It changes
// widgets and runs no command, so relayout can call it freely.
void MainWindow::applymenustate() {
  for (auto it = actions_.begin(); it != actions_.end(); ++it) it.value()->setEnabled(menustate.isenabled(it.key()));
  mixed_->setEnabled(menustate.isenabled(cmdmixedbutton));
  // A family without a mixed-model window says why its button is grey.
  QString why;
  if (mdm.loaded && !hasmixedmodel(mtype.modeltype))
    why = mtype.ismulti
              ? QStringLiteral("The combined model is drawn with the equations")
              : QStringLiteral("No mixed model is drawn for %1 models").arg(QString::fromLatin1(typeword(mtype.modeltype)).toUpper());
  // When no reason applies the text is empty, which clears a tooltip left by an earlier model.
  mixed_->setToolTip(why);
}

void MainWindow::syncmenu() {
  applymenustate();
  // The queue is taken out and emptied before anything runs, because runcommand calls syncmenu
  // again at its end and would otherwise repeat the same entries. Commands posted by a running one
  // are handled in that nested call.
  auto posted = std::move(menustate.posted);
  menustate.posted.clear();
  for (const auto& [cmd, param] : posted) runcommand(cmd, param);
}

// Opens the file named on the command line by storing its path and posting the matching command.
// An empty name or a file of another kind opens nothing.
void MainWindow::startfile(QString path) {
  std::string p = path.toStdString();
  stripquotes(p);
  if (p.empty()) return;
  switch (classifystartfile(p)) {
    case cmdnewmodel:
      paths.mdmpath = p;
      // Parameter 1 makes openmdmfile take the path stored above instead of asking for one.
      menustate.post(cmdnewmodel, 1);
      break;
    case cmdopencmd:
      paths.cmdpath = p;
      menustate.post(cmdopencmd, 1);
      break;
    default:
      break;
  }
  syncmenu();
}

// The dispatch of every command: one handler each. The commands of the parts of the front end
// that are not built yet say so.
void MainWindow::runcommand(int id, int param) {
  // Handlers leave the switch with break, not return, so that the syncmenu at the end runs after
  // each of them.
  switch (id) {
    case cmdabout: {
      QDialog* d = makeaboutdialog(this);
      d->exec();
      // Deleted by hand, since as a child of this window it would otherwise stay in memory until
      // the window goes.
      delete d;
      break;
    }
    case cmdopencmd:
      // A refusal that leaves the MDM file loaded changes nothing here; the open model keeps its
      // buttons and title.
      if (opencmdcommand(this, param)) {
        modelopened();
      } else if (!mdm.loaded) {
        // A command file refused after the reading began: its MDM file and model are gone, and
        // so go the buttons and the title of the file that was open before.
        dropmodelchildren();
        setWindowTitle(QString::fromLatin1(kStartTitle));
        layoutchildren();
        redraw();
      }
      break;
    case cmdsave: savecommand(this); break;
    case cmdsaveas: saveascommand(this); break;
    case cmdnewmodel:
      // The question comes first, before the file dialog and before the current model is dropped.
      if (notsavedcheck()) openmdmfile(param);
      break;
    case cmdexit:
      if (notsavedcheck()) {
        // Tells closeEvent that the user has been asked already, so that the question does not
        // come twice.
        closing_ = true;
        close();
      }
      break;
    case cmdrun: runanalysiscommand(this); break;
    case cmdmdmstats: {
      if (!mdm.loaded) break;
      redraw();
      QDialog* d = makemdminfodialog(this);
      d->exec();
      delete d;
      break;
    }
    case cmdviewoutput: viewoutputcommand(this, param); break;
    case cmdexplore2: enterexplore(1); break;
    case cmdreturnmodel: leaveexplore(); break;
    case cmdpreferences: {
      PreferencesDialog d(this);
      d.exec();
      applycolours(central_);
      if (d.redrawn()) redraw();
      break;
    }
    case cmdeditcmd: editcmdcommand(this); break;
    case cmdgraphmodel:
    case cmdgraphcoefs:
    case cmdgraphlines:
    case cmdgraphbox:
    case cmdgraphresidbox:
    case cmdgraphresidpred:
    case cmdgraphci: graphcommand(id, this); break;
    case cmdbasic:
      if (runsettingsdialog(this, id)) {
        labels_->update();
        redraw();
      }
      break;
    case cmdsaveemf: saveemf(); break;
    case cmdmdmascii:
    case cmdmdmstat:
    case cmdmdmtemplate:
      if (notsavedcheck()) makenewmdm(this, id);
      break;
    case cmdsavemixedemf: savemixedsvg(this, svgname); break;
    case cmdplausvals: opensubdialog(this, cmdplausvals); break;
    case cmdexplore3: enterexplore(2); break;
    case cmdtoggle2: toggle2(param); break;
    case cmdtoggle3:
    case cmdtoggle4: toggle34(id, param); break;
    case cmdhelp:
    case cmdhelpsearch: openhelp(false); break;
    case cmdhelponhelp: break;  // no help on help outside Windows
    case cmdacceleru:
      // The level depends on the model: with 2 levels the key toggles through cmdtoggle2,
      // otherwise through cmdtoggle3. The post is run by the syncmenu at the end of this same
      // call.
      if (!mtype.iscross && tree.modelroot) menustate.post(mtype.nlevels == 2 ? cmdtoggle2 : cmdtoggle3, symu);
      break;
    case cmdaccelerr:
      // This key acts in three-level models alone, where it toggles symr at level 2.
      if (!mtype.iscross && tree.modelroot && mtype.nlevels == 3) menustate.post(cmdtoggle2, symr);
      break;
    case cmdmifiles: opensubdialog(this, cmdmifiles); break;
    case cmdlevel1:
    case cmdlevel1 + 1:
    case cmdlevel1 + 2:
    // The id's distance from cmdlevel1 is the level slot: cmdlevel1 + 2 shows slot 2.
    case cmdlevel1 + 3: levelbutton(id - cmdlevel1); break;
    case cmdmixedwindow: setmixedwindow(param); break;
    // The button switches: 0 closes an open window and 1 opens one.
    case cmdmixedbutton: menustate.post(cmdmixedwindow, mixedwin_ ? 0 : 1); break;
    case cmditeration:
    case cmdestimation:
    case cmdhypothesis:
    case cmdoutputsettings:
      if (runsettingsdialog(this, id)) redraw();
      break;
    case cmdcopy: break;
    case cmdmanual: openhelp(true); break;
    default:
      // The labels window's popup commands arrive here too.
      if ((id >= 110 && id <= 117) || id == 143 || id == 144 || (id >= 374 && id <= 378) || (id >= 490 && id <= 495)) labelmenucommand(id);
      break;
  }
  syncmenu();
}

void MainWindow::notbuilt(int id) { showmsg("\"" + commandtext(id).toStdString() + "\" is not available in this version yet."); }

// Asks about an unsaved model and returns whether the caller may go on. Anything that replaces or
// closes the model has to stop on false.
bool MainWindow::notsavedcheck() {
  if (docstate.savestate == 0) return true;
  switch (notsavedasker ? notsavedasker() : 0) {
    case 1: runcommand(cmdsave); break;
    case 2: runcommand(cmdsaveas); break;
    case 3: docstate.savestate = 0; break;
    default: break;
  }
  // The state decides, not the answer: after a save that left savestate at 1, or a cancelled
  // question, the caller is told to stop. Answer 3 gives the changes up by clearing the state.
  return docstate.savestate != 1;
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Closing by the frame asks first too, so that an unsaved model is not lost unasked.
  if (!closing_ && !notsavedcheck()) {
    e->ignore();
    return;
  }
  // Cleared again so that a later close asks anew.
  closing_ = false;
  e->accept();
  // The mixed-model window goes along, so that it does not stay on the screen alone.
  if (mixedwin_) mixedwin_->close();
}

void MainWindow::openmdmfile(int param) {
  std::string path;
  if (param == 1) {
    path = paths.mdmpath;
  } else if (openfiledlg(this, false, 300, 0, path) != 0) {
    // A cancelled or failed choice returns before anything is dropped, so the open model stays as
    // it was.
    return;
  }
  // The buttons and lists describe the old model, so they go before openmdm replaces its data. If
  // the opening fails, the window is put back to its start title and layout.
  dropmodelchildren();
  if (openmdm(path) != 0) {
    setWindowTitle(QString::fromLatin1(kStartTitle));
    layoutchildren();
    redraw();
    return;
  }
  // The full path is kept after a successful opening only, and before settitle builds the title.
  paths.mdmpath = absolutepath(path);
  makelevelbuttons();
  setWindowTitle(QString::fromStdString(settitle()));
  redraw();
}

// The level buttons and windows of the model that goes.
void MainWindow::dropmodelchildren() {
  for (QPushButton* b : levelbuttons_) delete b;
  // Cleared together with the deletes, so that layoutchildren and marklevelbutton find no dangling
  // pointers. The other pointers below are set to null for the same reason.
  levelbuttons_.clear();
  delete outcome_;
  outcome_ = nullptr;
  delete return_;
  return_ = nullptr;
  // The mixed-model window goes with the model (the user's choice to show it stays).
  if (mixedwin_) {
    mixedwin_->hide();
    // deleteLater leaves the destruction to the event loop, so the pointer is cleared right away
    // and later code sees no window.
    mixedwin_->deleteLater();
    mixedwin_ = nullptr;
    drawstate.mixedopen = false;
  }
  // Level -1 means no list: the label code returns early on it and does not index the levels of a
  // model that is gone.
  labels_->showlevel(-1);
  docstate.scrollpos = 0;
}

// A command file read with its MDM file: the buttons of its levels, its title and its drawing.
void MainWindow::modelopened() {
  paths.mdmpath = absolutepath(paths.mdmpath);
  dropmodelchildren();
  makelevelbuttons();
  setWindowTitle(QString::fromStdString(settitle()));
  redraw();
}

void MainWindow::makelevelbuttons() {
  outcome_ = new QPushButton(QStringLiteral("Outcome"), central_);
  outcome_->setObjectName(QStringLiteral("ctl_156"));
  connect(outcome_, &QPushButton::clicked, this, [this] { runcommand(cmdbasic); });
  outcome_->show();
  const auto captions = levelcaptions(mtype.modeltype);
  for (size_t i = 0; i < captions.size(); ++i) {
    auto* b = new QPushButton(QStringLiteral(" %1 ").arg(QString::fromStdString(captions[i])), central_);
    // The button for slot i is named after its command, cmdlevel1 + i, the same id that runcommand
    // turns back into the slot.
    b->setObjectName(QStringLiteral("ctl_%1").arg(cmdlevel1 + static_cast<int>(i)));
    const int id = cmdlevel1 + static_cast<int>(i);
    connect(b, &QPushButton::clicked, this, [this, id] { runcommand(id); });
    b->show();
    levelbuttons_.push_back(b);
  }
  // Every level laid out once, from the top one down, so that every label has its rectangle.
  for (int s = static_cast<int>(captions.size()) - 1; s >= 0; --s) {
    labels_->showlevel(s);
    DrawList scratch;
    // The drawing is thrown away; what counts is the rectangle, index and level that paintlabels
    // stores in the label items.
    labels_->paintlabels(scratch);
  }
  // Ends on the level-1 list with its button marked. The new buttons have no place until
  // layoutchildren runs.
  showlevel(0);
  layoutchildren();
}

void MainWindow::marklevelbutton(int slot) {
  for (QPushButton* b : levelbuttons_) {
    QString t = b->text();
    // Takes the old marks off first, so that repeated calls do not pile them up. ">> A <<" has 7
    // characters; mid(2, 3) gives back " A ".
    if (t.startsWith(QLatin1Char('>'))) b->setText(t.mid(2, t.size() - 4));
  }
  // A slot of -1, or one without a button, leaves the buttons unmarked.
  if (slot >= 0 && slot < levelbuttons_.size()) {
    QPushButton* b = levelbuttons_[slot];
    b->setText(QStringLiteral(">>%1<<").arg(b->text()));
  }
}

void MainWindow::showlevel(int slot) {
  labels_->showlevel(slot);
  marklevelbutton(slot);
}

int MainWindow::shownlevel() const { return labels_->level(); }

// Shows the variables of a level and makes the first term's equations current. Level 1 can be
// shown without an outcome because the outcome is chosen there; the higher levels insist on one.
void MainWindow::levelbutton(int slot) {
  if (slot >= mtype.nlevels || !mdm.loaded) return;
  if (slot == 0) {
    if (!docstate.exploremode) showlevel(0);
    return;
  }
  if (docstate.outcomeindex == 0) {
    showmsg(kMsgL1First);
    return;
  }
  if (docstate.exploremode) return;
  showlevel(slot);
  if (!mtype.iscross && tree.modelroot) {
    // The term chain starts after the root and ends at null or at a term with varcode 999. A chain
    // without real terms gives null, which is passed down below.
    ModelTerm* first = tree.modelroot->next && tree.modelroot->next->varcode != 999 ? tree.modelroot->next : nullptr;
    tree.curterm = first;
    // Goes down one equation level per step through sub[0]. In a three-level model cureq2 is the
    // first term's level-2 chain and cureq3 the chain under its first entry; a null on the way
    // makes the deeper ones null too.
    tree.cureq2 = first ? first->sub[0] : nullptr;
    if (mtype.nlevels >= 3) tree.cureq3 = tree.cureq2 ? tree.cureq2->sub[0] : nullptr;
    if (mtype.ishier && mtype.nlevels == 4) tree.cureq4 = tree.cureq3 ? tree.cureq3->sub[0] : nullptr;
  }
  redraw();
}

void MainWindow::labelmenucommand(int cmd) {
  // A negative result asks for a row-by-column dialog, a positive one means that the model drawing
  // must follow, and 0 changes the list alone. Adding or deleting in exploratory mode redraws in
  // any case.
  const int r = labelcommand(cmd);
  if (r < 0) {
    // The row-by-column dialogs.
    if (openrowcoldialog(this, cmd)) redraw();
    labels_->update();
    return;
  }
  labels_->update();
  if (r > 0 || cmd == cmdexploreadd || cmd == cmdexploredel) redraw();
}

void MainWindow::toggle2(int slot) {
  // The toggle works on the current level-2 equation, so without one there is nothing to switch.
  if (!tree.modelroot || !tree.cureq2) return;
  // Turns the symbol off when it is already in the current equation, and on otherwise. Either way
  // the first matching term is changed and the search stops.
  if (termnamein(tree.cureq2, slot)) {
    for (ModelTerm* r = tree.cureq2; r; r = r->next)
      if (r->symbol == slot && r->random == 1) {
        r->random = 0;
        break;
      }
  } else {
    for (ModelTerm* r = tree.cureq2; r; r = r->next)
      if (r->level == 1 && r->symbol == slot) {
        r->random = 1;
        break;
      }
  }
  redraw();
  // This call and the unsaved mark follow even when no term matched above.
  freehypotheses(1);
  docstate.savestate = 1;
}

// Switches an error term of level 3 or 4. The parameter is the symbol to look for, and the command
// id picks the chain to search.
void MainWindow::toggle34(int id, int slot) {
  if (!tree.modelroot) return;
  // In a multivariate model the current term must be an indicator whose centering is not 1;
  // otherwise the command has no effect.
  if (mtype.ismulti && !(tree.curterm && tree.curterm->indicator && tree.curterm->centering != 1)) return;
  if (mtype.nlevels < 3) {
    redraw();
    docstate.savestate = 1;
    return;
  }
  if (id == cmdtoggle3) {
    if (termnamein(tree.cureq3, slot))
      randomoff(2, slot, false);
    else
      randomon(2, slot, false);
    freehypotheses(2);
  } else {
    // Crossed models keep the terms meant by this command in cureq3, the others in cureq4. Turning
    // on looks for an entry of level 3 with the symbol, turning off takes the first entry with the
    // symbol.
    ModelTerm* chain = mtype.iscross ? tree.cureq3 : tree.cureq4;
    if (termnamein(chain, slot)) {
      for (ModelTerm* r = chain; r; r = r->next)
        if (r->symbol == slot) {
          r->random = 0;
          break;
        }
    } else {
      for (ModelTerm* r = chain; r; r = r->next)
        if (r->level == 3 && r->symbol == slot) {
          r->random = 1;
          break;
        }
    }
    freehypotheses(3);
  }
  redraw();
  docstate.savestate = 1;
}

// Starts exploratory mode for level 1 or 2, provided that the model has a random term at that
// level. While it lasts, the other level buttons are disabled and a return button is shown.
void MainWindow::enterexplore(int level) {
  if (!tree.modelroot) return;
  redraw();
  if (level == 1 && modelcounts.nl1random < 1) return;
  if (level == 2 && modelcounts.nl2random < 1) return;
  docstate.exploremode = 1;
  docstate.explorelevel = level;
  // The slot equals the explored level, so exploring level 1 leaves the second button enabled.
  for (int i = 0; i < levelbuttons_.size(); ++i) levelbuttons_[i]->setEnabled(i == level);
  showlevel(level);
  // Removes the button of an earlier entry, in case the mode is entered again without leaving it.
  delete return_;
  const QString text = QStringLiteral("Return To Model Mode");
  return_ = new QPushButton(text, central_);
  return_->setObjectName(QStringLiteral("ctl_142"));
  connect(return_, &QPushButton::clicked, this, [this] { runcommand(cmdreturnmodel); });
  const int w = eqmetrics.wwidth + qtmeasurer().textwidth(fontnormal, text.toStdString());
  // Sits at the top right, just left of the scroll bar. relayout starts the exploratory drawing
  // below its height.
  return_->setGeometry(central_->width() - vscroll_->width() - w, 0, w, eqmetrics.textheight + 10);
  return_->show();
  ModelTerm* last = nullptr;
  // Finds the last real term, stopping before the 999 end mark. It stays null when the model has
  // none.
  for (ModelTerm* t = tree.modelroot->next; t && t->varcode != 999; t = t->next) last = t;
  if (level == 1) {
    tree.curterm = last;
    if (last) tree.cureq2 = last->sub[0];
  } else {
    ModelTerm* first = tree.modelroot->next && tree.modelroot->next->varcode != 999 ? tree.modelroot->next : nullptr;
    tree.curterm = first;
    vscroll_->setValue(docstate.scrollpos);
    // Looks through the level-2 equations of each term for an entry whose level-3 chain holds the
    // third error symbol. The loops do not stop at a hit, so the last match becomes current;
    // without one the first term stays.
    if (mtype.nlevels == 3)
      for (int c = 0; c < std::max(1, runsettings.neqs); ++c)
        for (ModelTerm* t = tree.modelroot->next; t && t->varcode != 999; t = t->next)
          for (ModelTerm* r = t->sub[static_cast<size_t>(c)]; r; r = r->next)
            if (r->sub[0] && termnamein(r->sub[0], roles.errsym[2])) {
              tree.curterm = t;
              tree.cureq2 = t->sub[static_cast<size_t>(c)];
            }
  }
  redraw();
}

void MainWindow::leaveexplore() {
  docstate.exploremode = 0;
  for (QPushButton* b : levelbuttons_) b->setEnabled(true);
  delete return_;
  return_ = nullptr;
  // Set before the bar moves, so that scrollto, called by the bar's signal, finds the position
  // unchanged and skips an extra redraw.
  docstate.scrollpos = 0;
  vscroll_->setValue(0);
  docstate.savestate = 1;
  redraw();
}

void MainWindow::saveemf() {
  if (!tree.modelroot) return;
  if (mtype.iscross) {
    redraw();
    return;
  }
  const QString base = QString::fromStdString(paths.modelname.empty() ? std::string("model") : paths.modelname);
  // A model without a name is proposed as "model.svg" in the current folder.
  const QString proposed = QDir(QString::fromStdString(paths.curdir)).filePath(base + QStringLiteral(".svg"));
  const QString path = svgname ? svgname(proposed) : QString();
  if (path.isEmpty()) return;
  DrawList list;
  // Painted into a list of its own, so the window's drawn_ is not touched. The redraw afterwards
  // lays the model out for the window again.
  paintmodel(list, true);
  const bool ok = writesvg(path, list, QStringLiteral("LEVEL 1 MODEL"));
  redraw();
  if (!ok) showmsg(kMsgNoEmf);
}

// The help pages are the package's own documentation, built into the program: "Contents" shows
// the front end's section of the README, the manual the whole README, each in a viewer window.
static QString helptext(bool whole) {
  QFile f(QStringLiteral(":/wveq/README.md"));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QString all = QString::fromUtf8(f.readAll());
  if (whole) return all;
  const QString head = QStringLiteral("## The front end, wveq");
  const qsizetype from = all.indexOf(head);
  if (from < 0) return all;
  // The search starts behind the heading so that it does not find itself. A "###" heading does not
  // match, since a blank must follow the second sign, so subsections stay in the section.
  qsizetype to = all.indexOf(QStringLiteral("\n## "), from + head.size());
  if (to < 0) to = all.size();
  return all.mid(from, to - from);
}

void MainWindow::openhelp(bool manual) {
  const QString text = helptext(manual);
  if (text.isEmpty()) {
    showmsg("Unable to open the documentation built into this program");
    return;
  }
  const QString name = manual ? QStringLiteral("helpmanual") : QStringLiteral("helpcontents");
  // A viewer is found again by its object name, so asking twice raises the open window. Closing
  // deletes it, and the next request builds a new one.
  QTextBrowser* v = findChild<QTextBrowser*>(name, Qt::FindDirectChildrenOnly);
  if (!v) {
    v = new QTextBrowser(this);
    v->setObjectName(name);
    // Makes the browser a window of its own although it is a child of the main window, which is
    // what lets findChild see it.
    v->setWindowFlag(Qt::Window);
    v->setAttribute(Qt::WA_DeleteOnClose);
    v->setOpenExternalLinks(true);
    v->setWindowTitle(manual ? QStringLiteral("VEQ 7 Manual") : QStringLiteral("WVEQ Help - Contents"));
    // The README's pictures are not built in: their alternative text stands for them. Its text
    // is shown as written ("<value>" is a word, not markup); its own markers are left out.
    static const QRegularExpression marker(QStringLiteral("^<!--[^\\n]*-->\\n"), QRegularExpression::MultilineOption);
    static const QRegularExpression picture(QStringLiteral("!\\[([^\\]]*)\\]\\([^)]*\\)"));
    QString page = QString(text).remove(marker);
    // For example, "![plot](a.png)" becomes "*(plot)*", shown in italics.
    page.replace(picture, QStringLiteral("*(\\1)*"));
    v->document()->setMarkdown(page, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    v->moveCursor(QTextCursor::Start);
    v->resize(720, 560);
  }
  v->show();
  v->raise();
  v->activateWindow();
}

QWidget* MainWindow::mixedwindow() const { return mixedwin_; }

// Opens the mixed-model window for 1 and closes it for other values. An existing window is dropped
// in both cases, so opening twice gives a fresh one and never two.
void MainWindow::setmixedwindow(int open) {
  const bool was = gui.showmixed != 0;
  if (mixedwin_) {
    mixedwin_->hide();
    mixedwin_->deleteLater();
    mixedwin_ = nullptr;
  }
  drawstate.mixedopen = false;
  if (open == 1) {
    const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    QRect g = frameGeometry();
    // Checks whether a fifth of the main window's height would still fit below it. On a screen
    // 1000 high, a bottom at 850 gives 1020 and is too low, so the window moves to the corner and
    // is resized to 800; a bottom at 800 gives 960 and it stays.
    if (g.bottom() * 6 / 5 >= area.height()) {
      move(0, 0);
      resize(width(), area.height() * 4 / 5);
      g = frameGeometry();
    }
    mixedwin_ = new MixedWindow(this);
    placemixed(area.height() / 4);
    mixedwin_->show();
    drawstate.mixedopen = true;
    gui.showmixed = 1;
    activateWindow();
  } else {
    gui.showmixed = 0;
  }
  // The main drawing is redone only when the setting really changed; restoring the window at the
  // start leaves it alone.
  if (was != (gui.showmixed != 0)) redraw();
}

// The mixed-model window's frame starts just below the main window's frame, as wide as it, so
// that its title bar stays in view; its frame (once the desktop gave it one) counts in the height.
void MainWindow::placemixed(int height) {
  const QRect g = frameGeometry();
  const QRect inner = mixedwin_->geometry(), outer = mixedwin_->frameGeometry();
  // The frame's own thickness, which is 0 until the desktop has added a frame. resize() sets the
  // inner size, so a frame height of 30 turns a wanted 250 into 220.
  const int fw = outer.width() - inner.width(), fh = outer.height() - inner.height();
  mixedwin_->resize(std::max(1, g.width() - fw), std::max(1, height - fh));
  mixedwin_->move(g.left(), g.bottom() + 1);
}

void MainWindow::relayout() {
  // The client size has to be set before either drawing function runs, as the layout is made for
  // it.
  setclientsize(central_->width() - vscroll_->width(), central_->height());
  if (docstate.exploremode) {
    // The exploratory screen is always laid out from its top, below the return button.
    drawexplore(drawn_, return_ ? return_->height() : eqmetrics.textheight + 10);
  } else {
    paintmodel(drawn_, false);
    // A larger window (or a shorter model) may leave the position past the new end, with the
    // top of the model hidden and nothing to scroll: the drawing moves down to the last position
    // (to the top when everything fits).
    if (tree.modelroot && docstate.scrollpos > drawstate.scrollmax) {
      docstate.scrollpos = std::max(0, drawstate.scrollmax);
      paintmodel(drawn_, false);
    }
  }
  // Without the blocker, setting the bar would emit valueChanged and come back here through
  // scrollto and redraw.
  const QSignalBlocker block(vscroll_);
  vscroll_->setRange(0, tree.modelroot ? drawstate.scrollmax : 1);
  // The exploratory screen has no scrolling of its own, so the bar rests at 0 while
  // docstate.scrollpos is left as it is.
  vscroll_->setValue(docstate.exploremode ? 0 : docstate.scrollpos);
  applymenustate();
}

// The layout is done immediately while update() merely schedules the painting, so the hit
// rectangles are current as soon as this returns.
void MainWindow::redraw() {
  relayout();
  modelarea_->update();
  if (mixedwin_) mixedwin_->update();
}

void MainWindow::scrolllines(int lines) { scrollto(docstate.scrollpos + lines); }

// The wheel and the bar share one range, that of the scroll bar (0 .. scrollmax).
void MainWindow::scrollto(int line) {
  // The inner maximum keeps the upper limit from falling below 0, which std::clamp does not allow.
  const int pos = std::clamp(line, 0, std::max(0, drawstate.scrollmax));
  if (pos == docstate.scrollpos) return;
  docstate.scrollpos = pos;
  redraw();
}

// Handles a click in model coordinates, to which ModelArea has already added the left edge of the
// model. A click on an equation or error term shows the variables of its level; a right click on
// an error term may also offer to toggle it.
void MainWindow::modelclick(int x, int y, bool right) {
  if (!tree.modelroot || mdm.levels[0].labelitems.empty()) return;
  if (docstate.exploremode) {
    const int hit = docstate.explorelevel == 1 ? hitterm(x, y, true) : hiterr2(x, y, true);
    if (hit) redraw();
    return;
  }
  if (tree.modelroot->rect.contains(x, y)) {
    if (shownlevel() != 0) showlevel(0);
    return;
  }
  int cmd = 0, slot = 0;
  // The hit functions give 0 for a miss and otherwise a level counted from 1, hence the level - 1
  // below. They are tried from level 2 upwards and the first hit wins.
  int level = hiterr2(x, y, false);
  if (level) {
    if (!mtype.iscross) {
      cmd = cmdtoggle2;
      slot = roles.errsym[1];
    }
  } else if ((level = hiterr3(x, y))) {
    // Models with clusters toggle this term through cmdtoggle4 with the second error symbol, the
    // other non-crossed ones through cmdtoggle3 with the third. If neither applies, cmd stays 0
    // and the click just shows the level.
    if (hasclusters(mtype.modeltype)) {
      cmd = cmdtoggle4;
      slot = roles.errsym[1];
    } else if (!mtype.iscross) {
      cmd = cmdtoggle3;
      slot = roles.errsym[2];
    }
  } else if ((level = hiterr4(x, y))) {
    cmd = cmdtoggle4;
    slot = roles.errsym[3];
  }
  if (!level) return;
  if (shownlevel() != level - 1) showlevel(level - 1);
  redraw();
  if (right && cmd) {
    PopupMenu m;
    m.name = "ERRMENU";
    m.items.push_back(PopupItem{cmd, "Toggle error term", true});
    // Takes the added left edge off again to get back to widget coordinates.
    const QPoint g = modelarea_->mapToGlobal(QPoint(x - eqmetrics.modelrect.left, y));
    if (chooser && chooser(m, g) == cmd) menustate.post(cmd, slot);
    // Needed here because a click does not pass through runcommand, so nothing else would run the
    // posted command now.
    syncmenu();
  }
}

// Stacks the Outcome button, the level buttons and the variable list in a left column 8 * ww wide,
// with the model area beside it. With a line height of 16 a button is 20 high, so two levels put
// the list at 60; without a model it starts at 20.
void MainWindow::layoutchildren() {
  const int lh = eqmetrics.lineheight, ww = eqmetrics.wwidth;
  const int w = central_->width(), h = central_->height();
  const int bh = lh * 5 / 4;
  const int nlev = mdm.loaded ? mtype.nlevels : 0;
  if (outcome_) outcome_->setGeometry(0, 0, 8 * ww, bh);
  for (int i = 0; i < levelbuttons_.size(); ++i) levelbuttons_[i]->setGeometry(0, (i + 1) * bh, 8 * ww, bh);
  const int top = nlev ? (nlev + 1) * bh : bh;
  labels_->setGeometry(0, top, 8 * ww, std::max(0, h - top));
  const int sw = vscroll_->sizeHint().width();
  // Ends 16 pixels early to leave the bottom right corner to the Mixed button, which is raised
  // because it can be wider than the bar and reach over the model area.
  vscroll_->setGeometry(w - sw, 0, sw, std::max(0, h - 16));
  modelarea_->setGeometry(8 * ww + 1, 0, std::max(0, w - sw - 8 * ww - 1), h);
  const int mw = eqmetrics.mixedbtnwidth;
  mixed_->setGeometry(w - mw, h - 16, mw, 16);
  mixed_->raise();
  if (return_) return_->move(w - sw - return_->width(), 0);
  setclientsize(w - sw, h);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  layoutchildren();
  if (labels_->level() >= 0 && mdm.loaded) {
    LevelVarList& l = mdm.levels[static_cast<size_t>(labels_->level())];
    // paintlabels computes the range only while it is 0, so it is reset to be measured for the new
    // height.
    l.labscrollmax = 0;
    l.labscrollpos = 0;
    DrawList scratch;
    labels_->paintlabels(scratch);
    labels_->update();
  }
  relayout();
  if (mixedwin_ && gui.showmixed) {
    const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect g = frameGeometry();
    // The mixed-model window follows when a fifth of the height still fits below: on a screen 1000
    // high, a bottom at 800 gives 960 and the window becomes 200 high. Otherwise it stays where it
    // is.
    if (area.height() >= g.bottom() * 6 / 5) placemixed(area.height() / 5);
  }
}

// The labels window.

LabelsWindow::LabelsWindow(QWidget* parent, MainWindow* main) : QWidget(parent), main_(main) {
  setObjectName(QStringLiteral("LabClass"));
  setAutoFillBackground(true);
  scroll_ = new QScrollBar(Qt::Vertical, this);
  scroll_->setObjectName(QStringLiteral("labscroll"));
  scroll_->setRange(0, 0);
  scroll_->setPageStep(10);
  connect(scroll_, &QScrollBar::valueChanged, this, [this](int v) {
    if (level_ < 0 || !mdm.loaded) return;
    LevelVarList& l = mdm.levels[static_cast<size_t>(level_)];
    const int pos = std::clamp(v, 0, l.labscrollmax);
    if (pos == l.labscrollpos) return;
    l.labscrollpos = pos;
    // Run for its side effect: the label rectangles match the new position before the next paint,
    // so a click in between finds the right variable.
    DrawList scratch;
    paintlabels(scratch);
    update();
  });
}

void LabelsWindow::showlevel(int slot) {
  level_ = slot;
  // The shared level counts from 1, with 0 for none, while level_ counts from 0.
  labstate.curlevel = slot >= 0 ? slot + 1 : 0;
  if (slot >= 0 && mdm.loaded) {
    DrawList scratch;
    paintlabels(scratch);
  }
  update();
}

// The wheel moves the list as the bar's arrows do, a line a notch, within the bar's range.
void LabelsWindow::wheelEvent(QWheelEvent* e) {
  // A notch is 120 units. Smaller movements, such as those of a touchpad, are cut to 0 and do not
  // scroll.
  const int lines = e->angleDelta().y() / 120;
  if (lines != 0) scroll_->setValue(scroll_->value() - lines);
}

void LabelsWindow::resizeEvent(QResizeEvent*) {
  const int sw = scroll_->sizeHint().width();
  scroll_->setGeometry(width() - sw, 0, sw, height());
}

// Draws the variable names into the list and at the same time stores where each one lies, which
// clicks rely on. Callers therefore also run it with a list they throw away.
void LabelsWindow::paintlabels(DrawList& list) {
  list.clear();
  if (level_ < 0 || !mdm.loaded) return;
  LevelVarList& l = mdm.levels[static_cast<size_t>(level_)];
  if (l.labelitems.empty()) return;
  int last = l.nvar;
  // The first level may show more entries than nvar: a ncat of 4 adds 3 here, or 2 in the case
  // below. The result is then capped to the entries and names that exist.
  if (level_ == 0 && runsettings.nonlinsub == 1) last += runsettings.ncat - 1;
  if (level_ == 0 && runsettings.nonlinsub == 2) last += runsettings.ncat - 2;
  last = std::min({last, static_cast<int>(l.labelitems.size()) - 1, static_cast<int>(l.varnames.size()) - 1});
  const int cw = width() - scroll_->width();
  const int ch = height();
  const int lh = eqmetrics.lineheight;
  Device dev;
  dev.list = &list;
  dev.textcolour = gui.fgcolor;
  dev.bkcolour = gui.bgcolor;
  dev.fill(Rect{0, 0, cw, ch}, gui.bgcolor);
  int y = 0;
  int below = 0;
  for (int i = l.labscrollpos; i <= last; ++i) {
    LabelItem& it = l.labelitems[static_cast<size_t>(i)];
    const std::string name = l.name(i);
    // Names starting with THOLD are marked and take up no row, so the next name moves up into
    // their place.
    if (name.rfind("THOLD", 0) == 0) {
      it.thold = 1;
      it.name = i;
      continue;
    }
    if (y < ch) {
      dev.textcolour = i == red_ ? 0x0000FF : gui.fgcolor;
      dev.text(7, y, name, fontnormal);
    }
    it.rect = Rect{0, y, cw, y + lh - 1};
    it.name = i;
    it.thold = 0;
    it.level = level_;
    // Counts rows that do not fit completely. With 10 rows of 16 pixels in a height of 100, six
    // fit and four are counted, which becomes the scroll range.
    if (y + lh - 1 > ch) ++below;
    y += lh;
  }
  // Set only while it is still 0: once the list is scrolled fewer rows lie below, and measuring
  // again would shrink the range.
  if (below > 0 && l.labscrollmax == 0) l.labscrollmax = below;
  // Keeps the bar's signal from calling this function again while it sets range and value.
  const QSignalBlocker block(scroll_);
  scroll_->setRange(0, l.labscrollmax);
  scroll_->setValue(l.labscrollpos);
}

QStringList LabelsWindow::names() const {
  QStringList out;
  if (level_ < 0 || !mdm.loaded) return out;
  const LevelVarList& s = mdm.levels[static_cast<size_t>(level_)];
  // Starts at the scrolled position and runs to nvar, so names below the visible part are included
  // and those scrolled away are not.
  for (int i = s.labscrollpos; i <= s.nvar && i < static_cast<int>(s.labelitems.size()); ++i) out << QString::fromStdString(s.name(i));
  return out;
}

void LabelsWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), bgcolour());
  DrawList list;
  paintlabels(list);
  paintitems(p, list);
}

void LabelsWindow::click(int x, int y) {
  if (level_ < 0 || !mdm.loaded || mdm.levels[static_cast<size_t>(level_)].labelitems.empty()) return;
  if (x < 0 || y < 0 || x >= width() - scroll_->width() || y >= height()) return;
  // The popup mode is the level counted from 1. In exploratory mode levels 1 and 2 use 102 and
  // 103, and a click in another list does nothing.
  int mode = level_ + 1;
  if (docstate.exploremode) {
    if (level_ == 1) mode = 102;
    else if (level_ == 2) mode = 103;
    else return;
  }
  const PopupMenu m = popupvarmenu(mode, x, y);
  if (m.name.empty()) return;
  red_ = labstate.selindex;
  // repaint() draws at once, so that the chosen name is highlighted before the chooser takes
  // control.
  repaint();
  const int cmd = main_->chooser ? main_->chooser(m, mapToGlobal(QPoint(x, y))) : 0;
  // The highlight is removed before the command runs, whether or not something was chosen.
  red_ = -1;
  update();
  if (cmd) main_->runcommand(cmd);
}

void LabelsWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  click(e->position().toPoint().x(), e->position().toPoint().y());
}

// The model area.

ModelArea::ModelArea(QWidget* parent, MainWindow* main) : QWidget(parent), main_(main) {
  setObjectName(QStringLiteral("modelrect"));
  setAutoFillBackground(true);
}

void ModelArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), bgcolour());
  if (!mdm.loaded) {
    static const QPixmap start(QStringLiteral(":/wveq/start.png"));
    p.drawPixmap(0, (height() - start.height()) / 2, start);
    return;
  }
  // The drawing's x positions count from the client edge, so the model's left edge is subtracted
  // to start at this widget's 0; mousePressEvent adds it back for clicks.
  paintitems(p, main_->drawn(), eqmetrics.modelrect.left, 0);
}

void ModelArea::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
  const QPoint pt = e->position().toPoint();
  main_->modelclick(pt.x() + eqmetrics.modelrect.left, pt.y(), e->button() == Qt::RightButton);
}

void ModelArea::wheelEvent(QWheelEvent* e) {
  const int lines = e->angleDelta().y() / 120;
  // Turning the wheel away from the user gives positive notches and must move towards the top,
  // hence the minus sign.
  if (lines != 0) main_->scrolllines(-lines);
}

}  // namespace wveq
