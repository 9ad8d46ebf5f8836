// ZUK3's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "zuk3/cmdfile/readcmd.h"
#include "zuk3/model/mdmheader.h"
#include "zuk3/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuk3;
  progfuzz::quiet();
  if (!progfuzz::writeinput("fuzz.cmd", data, size)) return 0;
  // The counts a refused header left behind size nothing: the next case starts from none.
  counts = decltype(counts){};
  resetmodelstate();
  runfiles.mdmname = progfuzz::seedmdm("zuk3_mdm_fuzz", "cross3.mdm");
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
