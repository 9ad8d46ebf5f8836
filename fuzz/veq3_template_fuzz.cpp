// VEQ3's readmdmtemplate on any text, in a private working folder holding three small ASCII raw
// files (it opens the raw files it names and writes creatmdm.mdmt); the build itself follows
// when the template is read whole.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawreaders.h"
#include "common/run/scratch.h"
#include "veq3/mdm/build.h"
#include "veq3/mdm/template.h"
#include "veq3/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    char tmpl[] = "/tmp/veq3fuzzXXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
    const char* files[3][2] = {{"l1.dat", "K1A1   1   2\nK1B1   3   4\n"},
                               {"l2.dat", "K1A1  10\nK1B1  20\n"},
                               {"l3.dat", "K1   5\n"}};
    for (auto& f : files) {
      std::FILE* fp = std::fopen(f[0], "w");
      if (!fp) std::abort();
      std::fputs(f[1], fp);
      std::fclose(fp);
    }
    ready = true;
  }
  std::FILE* devnull = std::freopen("/dev/null", "w", stdout);
  (void)devnull;
  std::FILE* fp = std::fopen("t.mdmt", "wb");
  if (!fp) return 0;
  std::fwrite(data, 1, size, fp);
  std::fclose(fp);
  veq3::resetrunstate();
  try {
    veq3::readmdmtemplate("t.mdmt");
    // The MDM file is written only inside the private folder.
    if (veq::createsettings.mdmname.find('/') == std::string::npos) veq3::makemdm();
  } catch (const veq::FatalExit&) {
  }
  veq::discardoutputs();
  veq::removescratch();
  veq::resetrawreaders();
  veq::resetcreatesettings();
  return 0;
}
