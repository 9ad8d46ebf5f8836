// NOKT's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "nokt/cmdfile/readcmd.h"
#include "nokt/model/mdmheader.h"
#include "nokt/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nokt;
  progfuzz::quiet();
  if (!progfuzz::writeinput("fuzz.cmd", data, size)) return 0;
  runfiles.mdmname = progfuzz::seedmdm("nokt_mdm_fuzz", "pers.mdm");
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
