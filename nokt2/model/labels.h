// The labels of NOKT2's fixed effects, as the fixed-effects table, the hypothesis prompts and the
// reports show them.
#pragma once

namespace nokt2 {

// coeflabels, termlabels, termsymbols and fixedlabels from mspec, in the notation of the
// listing's mode (setsymbols first).
void buildlabels();

}  // namespace nokt2
