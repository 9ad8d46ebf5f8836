// Steps that this build does not have yet: each ends the run with code 100 and says which.
#include "veq2/driver/dialogneed.h"
#include "veq2/driver/steps.h"

namespace veq2 {

// Without the dialogue a run goes on only when the command file left no question open.
void modeldialog() {
  if (dialogueneeded()) notbuilt("The interactive model dialogue");
}
void setweights() { notbuilt("Weighted analyses"); }

}  // namespace veq2
