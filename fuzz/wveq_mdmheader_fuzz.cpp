// The front end's MDM header reader on any file: a damaged header must end with a message and
// leave no header behind; a header read whole gets its label lists as the labels window does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "wveq/model/document.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/showmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wveq;
  static const std::string path = "/tmp/wveqmdmfuzz" + std::to_string(getpid()) + ".mdm";
  static bool quiet = [] {
    setmsgsink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return 0;
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);
  resetall();
  if (readmdmheader(path) == 0) makelabelitems();
  std::remove(path.c_str());
  return 0;
}
