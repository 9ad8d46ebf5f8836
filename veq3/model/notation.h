// The symbols of the printed equations and tables, by MDM type and output mode.
#pragma once

namespace veq3 {

// Fills the notation table from mdm.mdmtype and the listing's mode (veq::htmlmode).
void setsymbols();

}  // namespace veq3
