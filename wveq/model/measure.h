// The fonts of the equations by role, and the one interface through which the logic layers
// measure text: the window layer measures with the screen's fonts, tests with fixed widths.
#pragma once
#include <string_view>

namespace wveq {

enum FontRole : int {
  fontnone = 0,
  fontnormal,
  fontitalic,
  fontsymbol,
  fontsymbolitalic,
  fontbold,
  fontbolditalic,
  fontsmall,
  fontsmallitalic,
  fontsmall2,
  fontsymbolbold,
};

// The vertical metrics of a font in pixels.
struct FontMetrics {
  int height = 0;           // ascent plus descent
  int internalleading = 0;  // the room for accents inside the height
  int externalleading = 0;  // the room the font asks for between lines
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The width of text in pixels in the font of role.
  virtual int textwidth(FontRole role, std::string_view text) const = 0;
  // The vertical metrics of the font of role (by default those of a 13-pixel font, small fonts
  // 11 pixels).
  virtual FontMetrics metrics(FontRole role) const {
    const bool small = role == fontsmall || role == fontsmallitalic || role == fontsmall2;
    return small ? FontMetrics{13, 2, 0} : FontMetrics{16, 3, 0};
  }
};

// Every character the same width: for tests and for laying out without a screen.
class FixedMeasurer : public TextMeasurer {
 public:
  explicit FixedMeasurer(int w = 7) : w_(w) {}
  int textwidth(FontRole, std::string_view text) const override { return w_ * static_cast<int>(text.size()); }

 private:
  int w_;
};

// The measurer of the equation fonts the whole front end uses (the window layer installs the
// screen's; by default a FixedMeasurer). The measurer must outlive its use.
const TextMeasurer& eqmeasurer();
void seteqmeasurer(const TextMeasurer* m);  // null: the default again

}  // namespace wveq
