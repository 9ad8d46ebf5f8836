// The screen's side of the equation drawing: the equation fonts (Liberation Sans for the text,
// DejaVu Sans for the Greek letters of the symbol roles) measured for the layout, and the one
// painter that turns a DrawList into pixels, a PNG or an SVG file.
#pragma once
#include <QFont>
#include <QString>
#include <array>

#include "wveq/display/drawlist.h"

class QPainter;

namespace wveq {

// The fonts of the roles at a fixed 96 pixels per inch: 10 points (13 pixels) and 8 points (11).
class QtMeasurer : public TextMeasurer {
 public:
  QtMeasurer();
  int textwidth(FontRole role, std::string_view text) const override;
  FontMetrics metrics(FontRole role) const override;
  const QFont& font(FontRole role) const;

 private:
  std::array<QFont, 11> fonts_;
};
// The measurer of the window layer (made on first use).
const QtMeasurer& qtmeasurer();

// The text of an item as shown: Latin letters of the symbol roles become their Greek letters.
QString shown(FontRole role, const std::string& text);

// Paints the items with their origin moved to (-dx, -dy).
void paintitems(QPainter& p, const DrawList& list, int dx = 0, int dy = 0);
// Writes the list as an SVG file of the list's frame size. False when it cannot be written.
bool writesvg(const QString& path, const DrawList& list, const QString& title);

}  // namespace wveq
