#include "wveq/graphs/chartlib.h"

namespace wveq {

unsigned chartcolor(int index) {
  // The library's palette: the sixteen standard colours, then three greys and white.
  static constexpr unsigned kPalette[] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000,
                                          0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF,
                                          0xFFFF00, 0xFFFFFF, 0x404040, 0xA0A0A0, 0x202020, 0xE0E0E0};
  return index >= 0 && index < 20 ? kPalette[index] : 0x000000;
}

}  // namespace wveq
