// The front end's readers of an MDM file's unit blocks for the graphs and the exploratory screen:
// the header, the level-2 units of a three-level file, the level-1 data of the data graphs and the
// quartile records, on any file. Every damaged file must end with a message.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/wveqfuzz.h"
#include "wveq/graphs/mdmdata.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wveq;
  const std::string path = wveqfuzz::inputfile("wveqdatafuzz", data, size);
  if (path.empty()) return 0;
  if (readmdmheader(path) == 0) {
    paths.mdmpath = path;
    const int t = mtype.modeltype;
    if ((t != kVeq3 && t != kNokt2) || loadmdmdata() == 1) {
      if (readgraphdata() == 1) makequartiles();
    }
  }
  std::remove(path.c_str());
  return 0;
}
