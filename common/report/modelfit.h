// The model-fit statistics that close the results of every linear fit: the deviance, the number
// of estimated parameters and, when the user gave a deviance to compare with (DEVIANCE:, DF:),
// the chi-square test of the two models.
#pragma once

namespace veq {

// To the listing: "Statistics for the current model" with -2L and nparams; deviance below -1e34
// means no comparison was asked for.
void printmodelfit(double L, long nparams, double deviance, long devdf);

}  // namespace veq
