/*
 * Shows the mixed model in a scrollable window and writes it as an SVG picture. The scroll
 * position lives in drawstate.mixedscrollpos, not in the bar: bar and wheel both go through
 * scrollby, which stores it and asks for a repaint. paintEvent then has paintmixed fill drawn_,
 * paints that list and sets the bar from drawstate. savemixedsvg fills a list of its own, so
 * drawn_ stays as last painted.
 */
#include "wveq/app/mixedwindow.h"

#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QWheelEvent>

#include "wveq/app/eqpainter.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/settings.h"
#include "wveq/display/equation.h"
#include "wveq/model/commands.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

MixedWindow::MixedWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("MixedClass"));
  setWindowTitle(QStringLiteral("Mixed Model"));
  applycolours(this);
  scroll_ = new QScrollBar(Qt::Vertical, this);
  scroll_->setRange(0, 0);
  scroll_->setPageStep(5);
  // The bar reports an absolute value and scrollby takes a difference: bar at 7 with position 4
  // gives scrollby(3).
  connect(scroll_, &QScrollBar::valueChanged, this, [this](int v) { scrollby(v - drawstate.mixedscrollpos); });
}

void MixedWindow::scrollby(int lines) {
  // A negative mixedlinesbelow counts as 0, which keeps the upper bound of the clamp from falling
  // below the lower one.
  const int pos = std::clamp(drawstate.mixedscrollpos + lines, 0, std::max(0, drawstate.mixedlinesbelow));
  if (pos == drawstate.mixedscrollpos) return;
  drawstate.mixedscrollpos = pos;
  const QSignalBlocker block(scroll_);
  scroll_->setValue(pos);
  update();
}

void MixedWindow::resizeEvent(QResizeEvent*) {
  const int sw = scroll_->sizeHint().width();
  scroll_->setGeometry(width() - sw, 0, sw, height());
  eqmetrics.mixedclientheight = height();
  // The bar's strip is left out: a width of 400 with a bar of 16 gives 384.
  eqmetrics.mixedclientwidth = width() - sw;
  update();
}

void MixedWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colourof(gui.bgcolor));
  if (!tree.modelroot) return;
  eqmetrics.mixedclientwidth = width() - scroll_->width();
  eqmetrics.mixedclientheight = height();
  paintmixed(drawn_, false);
  paintitems(p, drawn_);
  if (!drawstate.mixedopen) {
    // A family without a mixed model of its kind: the window closes (from the event loop, as
    // the window cannot go inside its own paint).
    auto* main = dynamic_cast<MainWindow*>(parentWidget());
    QTimer::singleShot(0, main, [main] {
      if (main) main->runcommand(cmdmixedwindow, 0);
    });
    return;
  }
  // A shrinking range makes the bar clamp its value and signal it; unblocked, that would call
  // scrollby in the middle of a paint.
  const QSignalBlocker block(scroll_);
  scroll_->setRange(0, drawstate.mixedlinesbelow);
  scroll_->setValue(drawstate.mixedscrollpos);
}

void MixedWindow::wheelEvent(QWheelEvent* e) {
  // An angle delta of 240 gives 2, hence scrollby(-2), towards the top.
  const int lines = e->angleDelta().y() / 120;
  if (lines != 0) scrollby(-lines);
}

void savemixedsvg(QWidget* owner, const std::function<QString(const QString&)>& name) {
  (void)owner;
  if (!tree.modelroot || !drawstate.mixedopen) return;
  DrawList list;
  if (!paintmixed(list, true)) return;  // nothing to write (ZUK3)
  const QString base = QString::fromStdString(paths.modelname.empty() ? std::string("model") : paths.modelname);
  const QString proposed = QDir(QString::fromStdString(paths.curdir)).filePath(base + QStringLiteral(".svg"));
  // An empty name function ends like a cancelled dialog: no file is written.
  const QString path = name ? name(proposed) : QString();
  if (path.isEmpty()) return;
  if (!writesvg(path, list, QStringLiteral("Mixed Model"))) showmsg("Cannot create .emf file!");
}

}  // namespace wveq
