// VEQ4's command-file reader on any text, after the header of a small MDM file.
#include "fuzz/progfuzz.h"
#include "veq4/cmdfile/readcmd.h"
#include "veq4/model/mdmheader.h"
#include "veq4/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veq4;
  progfuzz::quiet();
  if (!progfuzz::writeinput("fuzz.veq", data, size)) return 0;
  resetrunstate();
  runfiles.mdmname = progfuzz::seedmdm("veq4_mdm_fuzz", "four.mdm");
  runfiles.mdmfile = std::fopen(runfiles.mdmname.c_str(), "rb");
  if (!runfiles.mdmfile) return 0;
  runfiles.cmdname = "fuzz.veq";
  progfuzz::guarded([] {
    readmdmheader();
    readcmdfile();
  });
  std::fclose(runfiles.mdmfile);
  runfiles.mdmfile = nullptr;
  return 0;
}
