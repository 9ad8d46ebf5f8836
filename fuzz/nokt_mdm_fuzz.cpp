// NOKT's MDM header reader, which checks every person's block behind the header as well.
#include "fuzz/progfuzz.h"
#include "nokt/model/mdmheader.h"
#include "nokt/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nokt;
  progfuzz::mdmcase(data, size, runfiles, [](std::FILE* fp) { readmdmheader(fp, runfiles.mdmname); });
  return 0;
}
