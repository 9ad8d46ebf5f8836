// The files of an analysis run as the cross-classified and repeated-measures programs take them:
// the MDM and command files asked for until they exist, the outputs checked against the inputs,
// the listing opened.
#pragma once
#include <cstdio>
#include <span>
#include <string>

namespace veq {

// The MDM file asked for until it exists ("mdm file ... does not exist.") and opened for reading
// into mdmfile; the command file, when one is named, asked for until it exists (cmdprompt).
// cmdecho, when given, takes the command file's name as answered (else the listing shows the
// name given on the command line). Answers that never come right end the run with noresponse.
void askrunfiles(std::string& mdmname, FILE*& mdmfile, std::string& cmdname, std::string* cmdecho,
                 const char* cmdprompt, int noresponse);

// A file the run may write, and whether this run writes it.
struct RunOutput {
  bool written;
  const std::string& name;
};
// The outputs of the run (the listing unless it is the console, the rerun command file newcmd,
// then those of outputs it writes, in their order) must be none of its inputs (the MDM file, the
// command file, rawnames) nor one another, and each output it writes must have a name; else the
// run ends.
void refuseanalysisoutputs(const std::string& mdmname, const std::string& cmdname, std::span<const std::string> rawnames,
                           const char* newcmd, std::span<const RunOutput> outputs);

// The listing of the run: the console, or outname written under a temporary name; the HTML
// prologue when htmlmode is set, then the run header.
void openrunlisting(const std::string& outname);

}  // namespace veq
