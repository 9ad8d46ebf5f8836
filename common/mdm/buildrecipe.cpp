#include "common/mdm/buildrecipe.h"

#include "common/io/outfiles.h"
#include "common/mdm/buildkit.h"
#include "common/rawdata/rawfile.h"
#include "common/run/interrupt.h"
#include "common/run/scratch.h"

namespace veq {

void runbuildrecipe(const BuildRecipe& r) {
  r.before();
  BuildFiles files;
  FILE* sts = files.openstats(r.stsname);
  files.scratch = openscratch();
  FILE* scratch = files.scratch;
  r.pass(sts, scratch);
  r.settle(sts);
  FILE* out = openoutput(createsettings.mdmname, "wb");
  r.write(sts, out, scratch);
  files.scratch = nullptr;
  closescratch(scratch);
  // A read cut short by a signal looks like the end of the data: an interrupted build ends here.
  checkinterrupt();
  closeoutput(out);
  if (r.after) r.after(sts);
  writebuildfooter(sts, createsettings);
  files.closestats();
  if (r.extramessages() != 0) extramessagesnote(r.stsname);
}

}  // namespace veq
