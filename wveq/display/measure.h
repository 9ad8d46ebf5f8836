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
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The width of text in pixels in the font of role.
  virtual int textwidth(FontRole role, std::string_view text) const = 0;
};

// Every character the same width: for tests and for laying out without a screen.
class FixedMeasurer : public TextMeasurer {
 public:
  explicit FixedMeasurer(int w = 7) : w_(w) {}
  int textwidth(FontRole, std::string_view text) const override { return w_ * static_cast<int>(text.size()); }

 private:
  int w_;
};

}  // namespace wveq
