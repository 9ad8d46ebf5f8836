// NOKT2's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "nokt2/cmdfile/readcmd.h"
#include "nokt2/model/mdmheader.h"
#include "nokt2/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nokt2;
  progfuzz::cmdfilecase(data, size, runfiles, progfuzz::seedmdm("nokt2_mdm_fuzz", "occ.mdm"),
                        [] { readmdmheader(runfiles.mdmfile, runfiles.mdmname); }, readcmdfile);
  return 0;
}
