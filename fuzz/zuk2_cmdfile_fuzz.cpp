// ZUK2's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "zuk2/cmdfile/readcmd.h"
#include "zuk2/model/mdmheader.h"
#include "zuk2/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuk2;
  progfuzz::quiet();
  if (!progfuzz::writeinput("fuzz.cmd", data, size)) return 0;
  // The counts a refused header left behind size nothing: the next case starts from none.
  counts = decltype(counts){};
  resetmodelstate();
  runfiles.mdmname = progfuzz::seedmdm("zuk2_mdm_fuzz", "cross.mdm");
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
