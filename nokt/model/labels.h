// The labels of NOKT's fixed effects, as the fixed-effects table and the reports show them.
#pragma once

namespace nokt {

// fixedlabels from mspec, in the notation of the listing's mode (setsymbols first).
void buildlabels();

}  // namespace nokt
