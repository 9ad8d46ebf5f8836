// readmdmtemplate on any text, in a private working folder (it opens the raw files it names
// and writes creatmdm.mdmt).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fatal.h"
#include "common/rawdata/rawfile.h"
#include "veq2/driver/steps.h"
#include "veq2/mdm/mdmstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    char tmpl[] = "/tmp/veqfuzzXXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
    std::FILE* l1 = std::fopen("l1.dat", "w");
    if (l1) std::fclose(l1);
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
  try {
    veq2::readmdmtemplate("t.mdmt");
  } catch (const veq::FatalExit&) {
  }
  veq::resetcreatesettings();
  return 0;
}
