/*
 * Settles the name of a pass's listing, opens it and writes its head; the first pass of a series
 * leaves base name and mode in listingseries for later passes, so it must run first.
 */
#include "veq3/driver/listingopen.h"

#include <cstdio>

#include "common/cmdfile/cmdkeys.h"
#include "common/run/fatal.h"
#include "common/io/listingname.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runheader.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/notation.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

ListingSeries listingseries;

std::string listingname3(const std::string& name, int series, int firstpass, int k) {
  if (!series) return name;
  if (firstpass) {
    const std::string ext = listingextension(name);
    listingseries.base = name.substr(0, name.size() - ext.size());
    listingseries.html = ishtmlname(name);
  }
  // In later passes name is ignored: openlisting stores the numbered name back in outname, and
  // numbering that again would turn run_1.html into run_1_2.html.
  return numberedlistingname(listingseries.base, listingseries.html, k);
}

void openlisting(int series, int firstpass, int k) {
  if (outname.empty()) {
    // The name question gets the same ten answers as every question; end of input is unusable.
    BatchQuestion b(!runfiles.cmdname.empty(), veq::cmdword(veq::ProgramId::veq3, veq::CmdKey::output));
    for (int tries = 0; outname.empty(); ++tries) {
      if (tries >= kMaxAnswers) fatalexit(kExitNoResponse);
      if (!askline("Enter name of output file:", outname)) outname.clear();
    }
  }
  // The console keeps its name even in a series, and listingseries stays untouched.
  if (listingisconsole()) {
    outfile = stdout;
    htmlmode = 0;
  } else {
    outname = listingname3(outname, series, firstpass, k);
    // Both refusals come before the opening, since either mode empties an existing file.
    refusesamefile(outname, runfiles.mdmname);
    if (!runfiles.cmdname.empty()) refusesamefile(outname, runfiles.cmdname);
    outfile = openoutput(outname, series ? "w+" : "w");
    htmlmode = ishtmlname(outname);
  }
  if (htmlmode)
    veq::writehtmlprologue(outfile);
  setsymbols();
  writerunheader();
}

}  // namespace veq3
