// VEQZUK's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "veqzuk/cmdfile/readcmd.h"
#include "veqzuk/model/mdmheader.h"
#include "veqzuk/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veqzuk;
  // The counts a refused header left behind size nothing: the next case starts from none.
  counts = decltype(counts){};
  resetmodelstate();
  progfuzz::cmdfilecase(data, size, runfiles, progfuzz::seedmdm("veqzuk_mdm_fuzz", "rowcol.mdm"),
                        [] { readmdmheader(runfiles.mdmfile, runfiles.mdmname); }, readcmdfile);
  return 0;
}
