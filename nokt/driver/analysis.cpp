#include "nokt/driver/analysis.h"

#include "common/multivariate/analysis.h"
#include "nokt/cmdfile/readcmd.h"
#include "nokt/cmdfile/writecmd.h"
#include "nokt/driver/fitinput.h"
#include "nokt/driver/modeldialog.h"
#include "nokt/model/exitcodes.h"
#include "nokt/model/labels.h"
#include "nokt/model/mdmheader.h"
#include "nokt/model/notation.h"
#include "nokt/model/runstate.h"
#include "nokt/results/modellisting.h"

namespace nokt {

// The analysis run of the shared steps with this program's files and routines; the occasion
// design file is read besides the MDM and command files (the rerun file names it).
void runanalysis() {
  veq::multivar::AnalysisSteps s;
  veq::multivar::setrunfiles(s, runfiles);
  s.rawfiles = mdm.rawfilenames;
  s.cmdprompt = "The command file %s does not exist. \n Enter new file name: ";
  s.noresponse = kExitNoResponse;
  s.model = &mspec;
  s.modelinput = &mspec.zfilename;
  s.routines = {readmdmheader, readcmdfile,    modeldialogue, setsymbols,
                buildlabels,   writemodelspec, writecmdfile,  fitandreport};
  veq::multivar::runanalysis(s);
}

}  // namespace nokt
