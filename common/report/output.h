// The output listing shared by every report routine: its stream, name and mode (text or HTML).
#pragma once
#include <cstdio>
#include <string>

namespace veq {

// outfile is the open listing (or stdout when the user chose "stdout"); null until opened.
extern FILE* outfile;
extern std::string outname;
// 0: plain text; non-zero: HTML (decided once per run from the listing's name).
extern int htmlmode;

// Line break of the output mode: "<br>\n" in HTML, "\n" in text.
void outnewline(FILE* fp);
// The line under a stage's results when they are its last iteration's and not converged ones
// (its iteration limit, or a stop, ended it): "WARNING: the <stage> iterations were stopped
// prior to convergence.", bold in HTML, with its line break.
void stoppedwarning(FILE* fp, const char* stage);
// n blanks in text mode, n "&nbsp;" in HTML mode.
void outindent(FILE* fp, int n);
// The user's own text (a title, a file name) as the listing shows it: in HTML "&", "<" and ">"
// become entities, so that the text cannot break the page; unchanged in text mode.
std::string htmltext(const std::string& s);
// The opening of an HTML listing: the html element, the content type and the body element, each
// on its own line.
void writehtmlprologue(FILE* fp);
// Cuts the listing fp at its write position: what a longer earlier pass wrote beyond it goes.
// false when the file could not be cut.
bool cutlistinghere(FILE* fp);
// True when the listing is the console ("stdout", any case).
bool listingisconsole();
// The listing's position (ftell) that the state file records; -999 when no listing is open or it
// is the console.
long listingpos();

}  // namespace veq
