/*
 * Writes the opening lines of a run's listing and the frame and text rows of its weighting table
 * to outfile. crossspeclines is one pass from the files to the method, with outnewline closing
 * each line. weightinghead must come before the rows, and its HTML branch leaves a body row open
 * for the caller to fill.
 */
#include "common/report/crossspec.h"

#include <cstdio>

#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"

namespace veq {

void crossspeclines(const std::string& datasource, const std::string& cmdecho, std::span<const SpecUnits> units,
                    int numit, bool pql) {
  auto line = [](const std::string& s) {
    std::fputs(s.c_str(), outfile);
    outnewline(outfile);
  };
  line(strfmt("  The data source for this run  = %s", htmltext(datasource).c_str()));
  line(strfmt("  The command file for this run = %s", htmltext(cmdecho).c_str()));
  line(strfmt("  Output file name              = %s", htmltext(outname).c_str()));
  // The level and its word are padded together to 14 characters so that the equals signs line up:
  // "row units" has 9 and gets five blanks.
  for (const SpecUnits& u : units)
    line(strfmt("  The maximum number of %-14s= %d", (std::string(u.level) + " units").c_str(), u.count));
  line(strfmt("  The maximum number of iterations = %d", numit));
  line(std::string("  Method of estimation: full ") + (pql ? "PQL" : "maximum likelihood"));
}

void weightinghead() {
  auto out = [](const std::string& s) { std::fputs(s.c_str(), outfile); };
  if (!htmlmode) {
    out("\n Weighting Specification\n");
    out(" " + std::string(23, '-') + "\n");
    out("                         Weight\n");
    out("                         Variable\n");
    out("            Weighting?   Name        Normalized?\n");
    return;
  }
  out("<h4> Weighting Specification</h4>\n");
  out(kTableStart);
  out(strfmt("<td align=left %s>&nbsp;</td>\n", kHead));
  out(strfmt("<td align=left %s>Weighting?</td>\n", kHead));
  out(strfmt("<td align=left %s>Weight<br>Variable</td>\n", kHead));
  out(strfmt("<td align=left %s>Normalized?</td></tr>\n", kHead));
  out("<tbody><tr>\n");
}

// There is no test of htmlmode here, so the caller must keep this to text listings. %8.8s both
// pads and cuts the name to 8 characters.
void weightingtextrow(const char* label, int w, const std::string& name) {
  std::fputs(label, outfile);
  std::fputs((w ? "yes       " + strfmt("%8.8s        yes\n", name.c_str()) : std::string(" no       \n")).c_str(), outfile);
}

}  // namespace veq
