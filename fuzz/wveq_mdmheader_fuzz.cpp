// The front end's MDM header reader on any file: a damaged header must end with a message and
// leave no header behind; a header read whole gets its label lists as the labels window does.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/wveqfuzz.h"
#include "wveq/model/mdmheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wveq;
  const std::string path = wveqfuzz::inputfile("wveqmdmfuzz", data, size);
  if (path.empty()) return 0;
  if (readmdmheader(path) == 0) makelabelitems();
  std::remove(path.c_str());
  return 0;
}
