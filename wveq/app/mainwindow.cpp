#include "wveq/app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "wveq/app/dialogs.h"
#include "wveq/app/filedialog.h"
#include "wveq/app/settings.h"
#include "wveq/model/commands.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

namespace wveq {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("WveqWClass"));
  setWindowTitle(QString::fromLatin1(kStartTitle));
  const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect(0, 0, 1024, 768);
  const WinRect r = mainwindowrect(area.left(), area.top(), area.right() + 1, area.bottom() + 1);
  setGeometry(r.x, r.y, r.w, r.h);
  central_ = new QWidget(this);
  setCentralWidget(central_);
  applycolours(central_);
  labels_ = new LabelsWindow(central_);
  modelarea_ = new ModelArea(central_);
  mixed_ = new QPushButton(QStringLiteral("Mixed"), central_);
  mixed_->setObjectName(QStringLiteral("ctl_478"));
  connect(mixed_, &QPushButton::clicked, this, [this] { runcommand(cmdmixedbutton); });
  buildmenu();
  syncmenu();
  if (gui.showmixed) menustate.post(cmdmixedwindow, 1);
  QTimer::singleShot(0, this, [this] { syncmenu(); });
}

int MainWindow::lineheight() const { return fontMetrics().height(); }
int MainWindow::wwidth() const { return fontMetrics().horizontalAdvance(QLatin1Char('W')); }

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
      actions_[e.command] = a;
      into->addAction(a);
      return a;
    };
    if (e.level == 0) {
      if (e.command > 0) {
        // A single command on the menu bar.
        menu = nullptr;
        add(menuBar());
        continue;
      }
      menu = menuBar()->addMenu(text);
      if (e.command == menuothersettings) actions_[menuothersettings] = menu->menuAction();
      sub = nullptr;
    } else if (e.level == 1 && menu) {
      if (e.command == 0 && text.isEmpty()) {
        menu->addSeparator();
      } else if (e.command == 0) {
        sub = menu->addMenu(text);
      } else {
        add(menu);
        sub = nullptr;
      }
    } else if (e.level == 2 && sub) {
      add(sub);
    }
  }
}

void MainWindow::syncmenu() {
  for (auto it = actions_.begin(); it != actions_.end(); ++it) it.value()->setEnabled(menustate.isenabled(it.key()));
  mixed_->setEnabled(menustate.isenabled(cmdmixedbutton));
  auto posted = std::move(menustate.posted);
  menustate.posted.clear();
  for (const auto& [cmd, param] : posted) runcommand(cmd, param);
}

void MainWindow::startfile(QString path) {
  std::string p = path.toStdString();
  stripquotes(p);
  if (p.empty()) return;
  switch (classifystartfile(p)) {
    case cmdnewmodel:
      paths.mdmpath = p;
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

void MainWindow::runcommand(int id, int param) {
  switch (id) {
    case cmdabout: {
      QDialog* d = makeaboutdialog(this);
      d->exec();
      delete d;
      break;
    }
    case cmdnewmodel:
      openmdmfile(param);
      break;
    case cmdexit:
      close();
      break;
    case cmdmdmstats: {
      if (!mdm.loaded) break;
      QDialog* d = makemdminfodialog(this);
      d->exec();
      delete d;
      break;
    }
    case cmdpreferences: {
      PreferencesDialog d(this);
      d.exec();
      applycolours(central_);
      if (d.redrawn()) update();
      break;
    }
    case cmdmixedwindow:
      mixedwindow(param);
      break;
    case cmdmixedbutton:
      mixedwindow(mixedwin_ ? 0 : 1);
      break;
    default:
      if (id >= cmdlevel1 && id < cmdlevel1 + 4) {
        const int slot = id - cmdlevel1;
        if (slot >= mtype.nlevels) break;
        if (slot > 0 && docstate.outcomeindex == 0) {
          showmsg("Level-1 outcome must be chosen first!");
          break;
        }
        if (docstate.exploremode && slot > 0) break;
        showlevel(slot);
      }
      // The commands of the later parts of the front end are not built yet.
      break;
  }
  syncmenu();
}

void MainWindow::openmdmfile(int param) {
  std::string path;
  if (param == 1) {
    path = paths.mdmpath;
  } else if (openfiledlg(this, false, 300, 0, path) != 0) {
    return;
  }
  for (QPushButton* b : levelbuttons_) delete b;
  levelbuttons_.clear();
  delete outcome_;
  outcome_ = nullptr;
  labels_->showlevel(-1);
  if (openmdm(path) != 0) {
    setWindowTitle(QString::fromLatin1(kStartTitle));
    layoutchildren();
    update();
    return;
  }
  paths.mdmpath = path;
  makelevelbuttons();
  setWindowTitle(QString::fromStdString(settitle()));
  modelarea_->update();
}

void MainWindow::makelevelbuttons() {
  outcome_ = new QPushButton(QStringLiteral("Outcome"), central_);
  outcome_->setObjectName(QStringLiteral("ctl_156"));
  connect(outcome_, &QPushButton::clicked, this, [this] { runcommand(cmdbasic); });
  outcome_->show();
  const auto captions = levelcaptions(mtype.modeltype);
  for (size_t i = 0; i < captions.size(); ++i) {
    auto* b = new QPushButton(QStringLiteral(" %1 ").arg(QString::fromStdString(captions[i])), central_);
    b->setObjectName(QStringLiteral("ctl_%1").arg(cmdlevel1 + static_cast<int>(i)));
    const int id = cmdlevel1 + static_cast<int>(i);
    connect(b, &QPushButton::clicked, this, [this, id] { runcommand(id); });
    b->show();
    levelbuttons_.push_back(b);
  }
  showlevel(0);
  layoutchildren();
}

void MainWindow::marklevelbutton(int slot) {
  for (QPushButton* b : levelbuttons_) {
    QString t = b->text();
    if (t.startsWith(QLatin1Char('>'))) b->setText(t.mid(2, t.size() - 4));
  }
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

void MainWindow::mixedwindow(int open) {
  const bool was = gui.showmixed != 0;
  delete mixedwin_;
  mixedwin_ = nullptr;
  if (open == 1) {
    mixedwin_ = new QWidget(this, Qt::Window);
    mixedwin_->setObjectName(QStringLiteral("MixedClass"));
    mixedwin_->setWindowTitle(QStringLiteral("Mixed Model"));
    applycolours(mixedwin_);
    const QRect g = frameGeometry();
    const QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    mixedwin_->setGeometry(g.left(), g.bottom(), g.width(), area.height() / 4);
    mixedwin_->show();
    gui.showmixed = 1;
  } else {
    gui.showmixed = 0;
  }
  if (was != (gui.showmixed != 0)) update();
}

void MainWindow::layoutchildren() {
  const int lh = lineheight(), ww = wwidth();
  const int w = central_->width(), h = central_->height();
  const int bh = lh * 5 / 4;
  const int nlev = mdm.loaded ? mtype.nlevels : 0;
  // "Outcome" at the top, a button per level slot below it, the labels window below them.
  if (outcome_) outcome_->setGeometry(0, 0, 8 * ww, bh);
  for (int i = 0; i < levelbuttons_.size(); ++i) levelbuttons_[i]->setGeometry(0, (i + 1) * bh, 8 * ww, bh);
  const int top = nlev ? (nlev + 1) * bh : bh;
  labels_->setGeometry(0, top, 8 * ww, std::max(0, h - top));
  modelarea_->setGeometry(8 * ww + 1, 0, std::max(0, w - 8 * ww - 1), h);
  const int mw = fontMetrics().horizontalAdvance(QStringLiteral("Mixed")) + ww;
  mixed_->setGeometry(w - mw, h - 16, mw, 16);
  mixed_->raise();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  layoutchildren();
}

LabelsWindow::LabelsWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LabClass"));
  setAutoFillBackground(true);
}

void LabelsWindow::showlevel(int slot) {
  level_ = slot;
  update();
}

QStringList LabelsWindow::names() const {
  QStringList out;
  if (level_ < 0 || !mdm.loaded) return out;
  const LevelVarList& s = mdm.levels[static_cast<size_t>(level_)];
  for (int i = 1; i < s.nnames; ++i) out << QString::fromStdString(s.name(i));
  return out;
}

void LabelsWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), isdefaultcolors(gui) ? QColor(Qt::white) : colourof(gui.bgcolor));
  p.setPen(isdefaultcolors(gui) ? QColor(Qt::black) : colourof(gui.fgcolor));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  if (level_ < 0 || !mdm.loaded) return;
  LevelVarList& s = mdm.levels[static_cast<size_t>(level_)];
  const int lh = fontMetrics().height();
  int y = 2;
  for (int i = 1; i < s.nnames && i < static_cast<int>(s.labelitems.size()); ++i) {
    const QString name = QString::fromStdString(s.name(i));
    const QRect r(4, y, fontMetrics().horizontalAdvance(name), lh);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, name);
    s.labelitems[static_cast<size_t>(i)].rect = Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    y += lh;
  }
}

ModelArea::ModelArea(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("modelrect"));
  setAutoFillBackground(true);
}

void ModelArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), isdefaultcolors(gui) ? QColor(Qt::white) : colourof(gui.bgcolor));
  if (mdm.loaded) return;
  static const QPixmap start(QStringLiteral(":/wveq/start.png"));
  p.drawPixmap(0, (height() - start.height()) / 2, start);
}

}  // namespace wveq
