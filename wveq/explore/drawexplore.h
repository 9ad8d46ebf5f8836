// The exploratory analysis screen of the main window: in place of the equations, a band per random
// coefficient (level 2: the level-1 coefficients with a random level-2 effect; level 3: the
// level-2 coefficients with a random level-3 effect) listing the higher-level variables the user
// chose to explore as its predictors (the explore marks of the term records).
#pragma once

#include "wveq/display/drawlist.h"

namespace wveq {

// Lays the screen out into list (window coordinates) below a strip of buttonheight pixels (the
// "Return To Model Mode" button). It records each band in its term's rect (the other terms' rects
// are emptied, so that only a band is hit), counts the lines below the window into
// drawstate.linesbelow and sets drawstate.scrollmax. The screen is always laid out from its top.
void drawexplore(DrawList& list, int buttonheight);

inline constexpr const char* kExploreTitle = "Select Variables For Exploratory Analysis";

}  // namespace wveq
