#include "nokt2/driver/analysis.h"

#include <string>

#include "common/io/outfiles.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/scratch.h"
#include "nokt2/model/exitcodes.h"
#include "nokt2/model/mdmheader.h"
#include "nokt2/model/runstate.h"

namespace nokt2 {

using namespace veq;

void runanalysis() {
  runfiles.mdmname =
      askexistingfile("mdm file %s does not exist.\n Enter new file name: ", runfiles.mdmname, kExitNoResponse);
  runfiles.mdmfile = openfile(runfiles.mdmname, "rb");
  if (!runfiles.cmdname.empty()) {
    runfiles.cmdname = askexistingfile("Batch file %s does not exist.\n Enter new file name: ", runfiles.cmdname,
                                       kExitNoResponse);
    runfiles.cmdecho = runfiles.cmdname;
  }
  readmdmheader(runfiles.mdmfile, runfiles.mdmname);
  fatalexit(kExitMessage, "The analysis of NOKT2 models is not available in this version.");
}

}  // namespace nokt2
