// NOKT2's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "nokt2/cmdfile/readcmd.h"
#include "nokt2/model/mdmheader.h"
#include "nokt2/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nokt2;
  progfuzz::quiet();
  if (!progfuzz::writeinput("fuzz.cmd", data, size)) return 0;
  runfiles.mdmname = progfuzz::seedmdm("nokt2_mdm_fuzz", "occ.mdm");
  runfiles.mdmfile = std::fopen(runfiles.mdmname.c_str(), "rb");
  if (!runfiles.mdmfile) return 0;
  runfiles.cmdname = "fuzz.cmd";
  progfuzz::guarded([] {
    readmdmheader(runfiles.mdmfile, runfiles.mdmname);
    readcmdfile();
  });
  std::fclose(runfiles.mdmfile);
  runfiles.mdmfile = nullptr;
  return 0;
}
