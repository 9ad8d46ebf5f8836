// The choice of a report's symbol set: by the MDM type of the data and the listing's mode.
#pragma once
#include <cstddef>

#include "common/report/output.h"

namespace veq {

// The MDM type as the symbol tables know it: 0 cross-sectional, 1 measurement model at level 1,
// 2 longitudinal, 3 longitudinal with a measurement model; any other value counts as 0.
inline int symboltype(int mdmtype) { return mdmtype < 0 || mdmtype > 3 ? 0 : mdmtype; }

// Row row of the text table or, in an HTML listing, of the HTML table (row 0 when outside).
template <class Set, std::size_t N>
const Set& symbolset(const Set (&text)[N], const Set (&html)[N], int row) {
  if (row < 0 || row >= static_cast<int>(N)) row = 0;
  return htmlmode ? html[row] : text[row];
}

}  // namespace veq
