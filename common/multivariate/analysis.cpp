#include "common/multivariate/analysis.h"

#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runheader.h"
#include "common/run/scratch.h"

namespace veq::multivar {

void askrunfiles(std::string& mdmname, FILE*& mdmfile, std::string& cmdname, std::string& cmdecho,
                 const char* mdmprompt, const char* cmdprompt, int noresponse) {
  mdmname = askexistingfile(mdmprompt, mdmname, noresponse);
  mdmfile = openfile(mdmname, "rb");
  if (!cmdname.empty()) {
    cmdname = askexistingfile(cmdprompt, cmdname, noresponse);
    cmdecho = cmdname;
  }
}

void openrunlisting(const std::string& outname) {
  outfile = listingisconsole() ? stdout : openoutput(outname, "w");
  if (htmlmode) writehtmlprologue(outfile);
  writerunheader();
}

}  // namespace veq::multivar
