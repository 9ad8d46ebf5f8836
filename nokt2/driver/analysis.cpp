#include "nokt2/driver/analysis.h"

#include "common/multivariate/analysis.h"
#include "nokt2/cmdfile/readcmd.h"
#include "nokt2/cmdfile/writecmd.h"
#include "nokt2/driver/fitinput.h"
#include "nokt2/driver/modeldialog.h"
#include "nokt2/model/exitcodes.h"
#include "nokt2/model/labels.h"
#include "nokt2/model/mdmheader.h"
#include "nokt2/model/modelspec.h"
#include "nokt2/model/notation.h"
#include "nokt2/results/modellisting.h"

namespace nokt2 {

// The analysis run of the shared steps with this program's files and routines; the
// starting-values file is only read.
void runanalysis() {
  veq::multivar::AnalysisSteps s;
  veq::multivar::setrunfiles(s, runfiles);
  s.rawfiles = mdm.rawfilenames;
  s.cmdprompt = "Batch file %s does not exist.\n Enter new file name: ";
  s.noresponse = kExitNoResponse;
  s.model = &mspec;
  s.modelinput = &mspec.startvalsname;
  s.routines = {readmdmheader, readcmdfile,    modeldialogue, setsymbols,
                buildlabels,   writemodelspec, writecmdfile,  fitandreport};
  veq::multivar::runanalysis(s);
}

}  // namespace nokt2
