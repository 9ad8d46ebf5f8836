// The steps of an analysis run that the multivariate programs take alike: the run's files asked
// for and opened, and the listing opened.
#pragma once
#include <cstdio>
#include <string>

namespace veq::multivar {

// The MDM file asked for until it exists (mdmprompt: the question again) and opened for reading into mdmfile;
// the command file, when one is named, asked for until it exists (cmdprompt) and echoed under
// that name. Answers that never come right end the run with noresponse.
void askrunfiles(std::string& mdmname, FILE*& mdmfile, std::string& cmdname, std::string& cmdecho,
                 const char* mdmprompt, const char* cmdprompt, int noresponse);

// The listing of the run: the console, or outname written under a temporary name; the HTML
// prologue when htmlmode is set, then the run header.
void openrunlisting(const std::string& outname);

}  // namespace veq::multivar
