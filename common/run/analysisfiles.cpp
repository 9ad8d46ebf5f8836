/*
 * Prepares the files of an analysis run: askrunfiles settles the input names,
 * refuseanalysisoutputs compares them with the outputs, and openrunlisting starts the listing,
 * which should come last so that a clash is found before the listing is opened.
 */
#include "common/run/analysisfiles.h"

#include "common/io/listingname.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runheader.h"
#include "common/run/scratch.h"

namespace veq {

void askrunfiles(std::string& mdmname, FILE*& mdmfile, std::string& cmdname, std::string* cmdecho,
                 const char* cmdprompt, int noresponse) {
  mdmname = askexistingfile("mdm file %s does not exist.\n Enter new file name: ", mdmname, noresponse);
  mdmfile = openfile(mdmname, "rb");
  if (!cmdname.empty()) {
    cmdname = askexistingfile(cmdprompt, cmdname, noresponse);
    if (cmdecho) *cmdecho = cmdname;
  }
}

void refuseanalysisoutputs(const std::string& mdmname, const std::string& cmdname, std::span<const std::string> rawnames,
                           const char* newcmd, std::span<const RunOutput> outputs) {
  RunFileNames files = analysisfiles(mdmname, cmdname, rawnames, listingisconsole() ? std::string() : outname, newcmd);
  // Outputs this run does not write are skipped, so their names may be empty or match an input.
  for (const RunOutput& o : outputs)
    if (o.written) {
      refusenameless(o.name);
      files.outputs.push_back(o.name);
    }
  refuserunfiles(files);
}

void openrunlisting(const std::string& outname) {
  // outfile is set first because the prologue goes to it, ahead of the run header.
  outfile = listingisconsole() ? stdout : openoutput(outname, "w");
  if (htmlmode) writehtmlprologue(outfile);
  writerunheader();
}

}  // namespace veq
