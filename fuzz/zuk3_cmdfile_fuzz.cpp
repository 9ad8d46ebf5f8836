// ZUK3's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "zuk3/cmdfile/readcmd.h"
#include "zuk3/model/mdmheader.h"
#include "zuk3/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuk3;
  // The counts a refused header left behind size nothing: the next case starts from none.
  counts = decltype(counts){};
  resetmodelstate();
  progfuzz::cmdfilecase(data, size, runfiles, progfuzz::seedmdm("zuk3_mdm_fuzz", "cross3.mdm"),
                        [] { readmdmheader(runfiles.mdmfile, runfiles.mdmname); }, readcmdfile);
  return 0;
}
