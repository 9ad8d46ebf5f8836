// The front end's command-file reader: the first byte picks the family, whose MDM file from the
// seeds is the file the command file names; the rest is the command file after its header line
// (or, with the first byte's high bit set, the whole file, header line and all). Every damaged
// file must be read or refused with a message.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "wveq/cmdfile/cmdread.h"
#include "wveq/model/document.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/showmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wveq;
  static const std::string dir = "/tmp/wveqcmdfuzz" + std::to_string(getpid());
  static bool ready = [] {
    setmsgsink([](const std::string&) {});
    std::filesystem::create_directories(dir);
    for (int t = 1; t <= 8; ++t) {
      const std::string mdm = std::string(typeword(t)) + ".mdm";
      std::error_code ec;
      std::filesystem::copy_file(std::string(VEQ_FUZZ_SEEDS) + "/wveq_cmdfile_mdm/" + mdm, dir + "/" + mdm,
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const int t = 1 + (data[0] & 0x7f) % 8;
  const std::string mdm = dir + "/" + typeword(t) + ".mdm";
  const std::string path = dir + "/fuzz.veq";
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return 0;
  if (!(data[0] & 0x80)) std::fprintf(fp, "#WVEQ CMD FILE FOR %s\n", mdm.c_str());
  std::fwrite(data + 1, 1, size - 1, fp);
  std::fclose(fp);
  resetall();
  (void)readcmdfile(path, [&mdm](std::string& p) {
    p = mdm;
    return 0;
  });
  return 0;
}
