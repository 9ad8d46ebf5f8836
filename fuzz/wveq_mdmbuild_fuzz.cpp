// Fuzz target of the front end's MDM build readers: the first byte chooses what reads the rest,
// one of the dictionary readers of the Make-MDM dialog (SPSS, SAS transport, SYSTAT, Stata, and
// the Stat/Transfer layer on a Stata file) or the template reader of a family.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "wveq/mdmbuild/mdmforms.h"
#include "wveq/mdmbuild/templatefile.h"
#include "wveq/model/document.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/wveqfuzz" + std::to_string(getpid());
  static bool quiet = [] {
    wveq::setmsgsink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size < 2) return 0;
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return 0;
  std::fwrite(data + 2, 1, size - 2, fp);
  std::fclose(fp);
  wveq::resetall();
  const int mode = data[0] % 6;
  wveq::setmodeltype(1 + data[1] % 8);
  wveq::settypedefaults();
  wveq::MdmForm form;
  if (mode < 5) {
    static constexpr int kKinds[5] = {wveq::kKindSpss, wveq::kKindSas, wveq::kKindSystat, wveq::kKindStata,
                                      wveq::kKindOther};
    wveq::buildspec.rawtype = kKinds[mode];
    wveq::statbrowse(form, 0, path, "stata");
  } else {
    wveq::buildspec.rawtype = data[1] & 0x80 ? wveq::kKindAscii : wveq::kKindSpss;
    wveq::paths.templatepath = path;
    wveq::loadmdmtemplate(form);
  }
  std::remove(path.c_str());
  return 0;
}
