#include "veq4/driver/exithooks.h"

#include <unistd.h>

#include <cstdio>

#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "veq4/driver/entry.h"
#include "veq4/model/exitcodes.h"
#include "veq4/model/runstate.h"

namespace veq4 {

void exitmessage4(int code, const std::string& text) { veq::exitmessage(kExitTable, code, text); }

void finishlisting4(int code) {
  FILE* fp = veq::outfile;
  if (!fp || fp == stdout) return;
  if (code == veq::kExitOk) {
    if (runflags.pqlrun) {
      // Text left behind by a macro pass that rewrote the listing in place goes.
      (void)veq::cutlistinghere(fp);
    }
    if (veq::htmlmode) std::fputs("\n</body></html>\n", fp);
  }
  veq::outfile = nullptr;
  veq::closeoutput(fp);
}

void registerexit4() { veq::registerprogram(programentry()); }

}  // namespace veq4
