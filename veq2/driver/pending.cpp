// Steps that this build does not have yet: each ends the run with code 100 and says which.
#include "veq2/driver/steps.h"

namespace veq2 {

void rawdatadialog() { notbuilt("The raw-data dialogue"); }
void vknowndialog() { notbuilt("The known-variance MDM dialogue"); }
void makevknownmdm() { notbuilt("Building known-variance MDM files"); }
void readcmdfile() { notbuilt("Reading command files"); }
void modeldialog() { notbuilt("The interactive model dialogue"); }
void postprocessmodel() { notbuilt("Model post-processing"); }
void writecmdfile(const std::string&, int) { notbuilt("Writing command files"); }
void setupcategories() { notbuilt("Multinomial and ordinal models"); }
void openlisting() { notbuilt("The output listing"); }
void writemodelsummary() { notbuilt("The model summary"); }
void openavgoutput() { notbuilt("Averaging of imputation and plausible-value series"); }
void gammabookkeeping() { notbuilt("Model post-processing"); }
void setweights() { notbuilt("Weighted analyses"); }
void vknown() { notbuilt("Analyses with known level-1 variances"); }
void spatcorr1() { notbuilt("Spatial dependence models"); }
void spatcorr2() { notbuilt("Spatial dependence models"); }
void miaverage() { notbuilt("Averaging of imputation and plausible-value series"); }

}  // namespace veq2
