// NOKT's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "nokt/cmdfile/readcmd.h"
#include "nokt/model/mdmheader.h"
#include "nokt/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nokt;
  progfuzz::cmdfilecase(data, size, runfiles, progfuzz::seedmdm("nokt_mdm_fuzz", "pers.mdm"),
                        [] { readmdmheader(runfiles.mdmfile, runfiles.mdmname); }, readcmdfile);
  return 0;
}
