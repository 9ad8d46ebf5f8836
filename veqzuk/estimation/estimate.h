// VEQZUK's estimation: fits the model of the run state to runfiles.mdmfile, writes the
// iterations and results to the listing and returns to the driver; a failure ends the run through
// fatalexit.
#pragma once

namespace veqzuk {

void estimate();

}  // namespace veqzuk
