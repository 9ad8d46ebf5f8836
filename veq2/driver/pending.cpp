// Steps that this build does not have yet: each ends the run with code 100 and says which.
#include "veq2/driver/steps.h"

namespace veq2 {

void setupcategories() { notbuilt("Multinomial and ordinal models"); }
void spatcorr1() { notbuilt("Spatial dependence models"); }
void spatcorr2() { notbuilt("Spatial dependence models"); }

}  // namespace veq2
