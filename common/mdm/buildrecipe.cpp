/*
 * Runs an MDM build as a fixed sequence around the steps a program supplies. The statistics and
 * scratch files belong to a local BuildFiles, and the program's steps get only the streams.
 * Settings come first through takebuildsettings, since the recipe takes the output name from
 * createsettings.
 */
#include "common/mdm/buildrecipe.h"

#include "common/io/outfiles.h"
#include "common/mdm/buildkit.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/run/interrupt.h"
#include "common/run/scratch.h"

namespace veq {

void runbuildrecipe(const BuildRecipe& r) {
  r.before();
  BuildFiles files;
  FILE* sts = files.openstats(r.stsname);
  if (r.scratch) files.scratch = openscratch();
  FILE* scratch = files.scratch;
  r.pass(sts, scratch);
  r.settle(sts);
  FILE* out = r.output ? nullptr : openoutput(createsettings.mdmname, "wb");
  r.write(sts, out, scratch);
  if (r.output) out = r.output();
  // The scratch file leaves files before it is closed, so the destructor cannot close it a second
  // time when the interrupt check ends the run.
  files.scratch = nullptr;
  if (scratch) closescratch(scratch);
  // A read cut short by a signal looks like the end of the data: an interrupted build ends here.
  checkinterrupt();
  closeoutput(out);
  if (r.after) r.after(sts);
  writebuildfooter(sts, createsettings);
  files.closestats();
  if (r.extramessages() != 0) extramessagesnote(r.stsname);
}

void takebuildsettings(std::string templ, std::string mdmname,
                       void (*readtemplate)(const std::string&), void (*dialogue)()) {
  registerrawreaders();
  if (!templ.empty()) readtemplate(templ);
  else dialogue();
  // This waits until the template is read, because reading it resets the settings.
  if (!templ.empty() && !mdmname.empty()) createsettings.mdmname = mdmname;
}

void printbuildtally(std::span<const BuildTally> files, int width) {
  for (const BuildTally& f : files) std::printf(" %*ld %s records have been processed\n", width, f.processed, f.word);
  for (const BuildTally& f : files)
    if (f.deleted) std::printf("%d %s cases were deleted due to missing data.\n", static_cast<int>(f.deleted), f.word);
  std::fflush(stdout);
}

}  // namespace veq
