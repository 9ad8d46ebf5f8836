// Steps that this build does not have yet: each ends the run with code 100 and says which.
#include "veq2/driver/dialogneed.h"
#include "veq2/driver/steps.h"

namespace veq2 {

void vknowndialog() { notbuilt("The known-variance MDM dialogue"); }
void makevknownmdm() { notbuilt("Building known-variance MDM files"); }
// Without the dialogue a run goes on only when the command file left no question open.
void modeldialog() {
  if (dialogueneeded()) notbuilt("The interactive model dialogue");
}
void setupcategories() { notbuilt("Multinomial and ordinal models"); }
void setweights() { notbuilt("Weighted analyses"); }
void vknown() { notbuilt("Analyses with known level-1 variances"); }
void spatcorr1() { notbuilt("Spatial dependence models"); }
void spatcorr2() { notbuilt("Spatial dependence models"); }

}  // namespace veq2
