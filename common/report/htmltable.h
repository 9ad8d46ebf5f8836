// Table and cell styles of the HTML listing, the same in every report of every program.
#pragma once

namespace veq {

// Opening of a bordered results table and of its first row.
inline constexpr const char* kTableStart =
    "<table border=1 cellpadding=3 style='border-collapse:collapse;border:none'>\n<tr>\n";
// Heading cells: a rule above and below.
inline constexpr const char* kHead =
    "style='border:none;border-top:solid windowtext 1.5pt;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
// Cells of a table's last row: a rule below.
inline constexpr const char* kLast = "style='border:none;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
// Body cells: no rules.
inline constexpr const char* kRow = "style='border:none;padding:0in 5.4pt 0in 5.4pt'";

}  // namespace veq
