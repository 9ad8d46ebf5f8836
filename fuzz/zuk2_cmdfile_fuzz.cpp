// ZUK2's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "zuk2/cmdfile/readcmd.h"
#include "zuk2/model/mdmheader.h"
#include "zuk2/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuk2;
  // The counts a refused header left behind size nothing: the next case starts from none.
  counts = decltype(counts){};
  resetmodelstate();
  progfuzz::cmdfilecase(data, size, runfiles, progfuzz::seedmdm("zuk2_mdm_fuzz", "cross.mdm"),
                        [] { readmdmheader(runfiles.mdmfile, runfiles.mdmname); }, readcmdfile);
  return 0;
}
