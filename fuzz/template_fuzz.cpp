// readmdmtemplate on any text, in a private working folder holding small ASCII raw files (it
// opens the raw files it names and writes creatmdm.mdmt); the build itself follows when the
// template is read whole, as veq2 -r would run it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawreaders.h"
#include "common/run/scratch.h"
#include "veq2/driver/entry.h"
#include "veq2/mdm/mdmtemplate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    char tmpl[] = "/tmp/veqfuzzXXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
    const char* files[3][2] = {{"l1.dat", "A1  1.0  2.0\nA1  3.0  4.5\nB1  5.0  6.0\nB1  1.5  2.0\n"},
                               {"l2.dat", "A1 5\nB1 7\n"},
                               {"vk.dat", "A1 1.0 0.5\nB1 2.0 0.7\nC1 1.5 0.4\n"}};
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
  veq::resetcreatesettings();
  veq2::resetmdmstate();
  veq2::resetrunstate();
  try {
    veq2::readmdmtemplate("t.mdmt");
    // The MDM file is written only inside the private folder.
    if (veq2::runfiles.mdmname.find('/') == std::string::npos) veq2::buildmdm();
  } catch (const veq::FatalExit&) {
  }
  // What the exit sequence does after a build.
  veq2::runfiles.mdmfile = nullptr;
  veq::discardoutputs();
  veq::removescratch();
  veq::resetrawreaders();
  veq::resetcreatesettings();
  return 0;
}
