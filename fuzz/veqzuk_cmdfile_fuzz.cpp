// VEQZUK's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "veqzuk/cmdfile/readcmd.h"
#include "veqzuk/model/mdmheader.h"
#include "veqzuk/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veqzuk;
  progfuzz::quiet();
  if (!progfuzz::writeinput("fuzz.cmd", data, size)) return 0;
  // The counts a refused header left behind size nothing: the next case starts from none.
  counts = decltype(counts){};
  resetmodelstate();
  runfiles.mdmname = progfuzz::seedmdm("veqzuk_mdm_fuzz", "rowcol.mdm");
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
