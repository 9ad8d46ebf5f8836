// VEQ4's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "veq4/cmdfile/readcmd.h"
#include "veq4/model/mdmheader.h"
#include "veq4/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veq4;
  resetrunstate();
  progfuzz::cmdfilecase(data, size, runfiles, progfuzz::seedmdm("veq4_mdm_fuzz", "four.mdm"),
                        [] { readmdmheader(); }, readcmdfile);
  return 0;
}
