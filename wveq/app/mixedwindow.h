// The mixed-model window: the combined equation of the current model drawn from its own layout,
// scrolled by its bar and the wheel; opened and closed by command 477. Command 285 writes the
// combined equation as an SVG file without touching the main window's drawing.
#pragma once
#include <QString>
#include <QWidget>
#include <functional>

#include "wveq/display/drawlist.h"

class QScrollBar;

namespace wveq {

class MixedWindow : public QWidget {
 public:
  explicit MixedWindow(QWidget* owner);
  QScrollBar* scrollbar() const { return scroll_; }
  void scrollby(int lines);
  // The last layout of the window.
  const DrawList& drawn() const { return drawn_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QScrollBar* scroll_;
  DrawList drawn_;
};

// Command 285: asks for the file name (name: the proposed one in, empty for cancelled) and
// writes the mixed model's page as SVG; the message of a file that cannot be made.
void savemixedsvg(QWidget* owner, const std::function<QString(const QString&)>& name);

}  // namespace wveq
