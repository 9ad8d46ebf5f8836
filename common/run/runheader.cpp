/*
 * Builds the banner that identifies a run in its listing: which executable wrote it, at what
 * version, and when. writerunheader collects the name, version and time first, then prints them to
 * the shared stream outfile, as plain lines or, when htmlmode is set, as two styled blocks with
 * tables. The stream must already be open, since nothing here opens or checks it.
 */
#include "common/run/runheader.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/base/strfmt.h"
#include "common/base/version.h"


namespace veq {

// Indexed by tm_mon, which counts from 0, so January must stay first.
const char* const monthnames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
const char* const weekdaynames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string progfilename() {
  char buf[4096];
  // readlink adds no terminating zero, so one byte of buf is held back for it. A failed or empty
  // read gives an empty name.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  std::string path(buf);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string progversion() { return kVersionText; }

int filemajorver() { return kMajorVersion; }

void writerunheader() {
  FILE* fp = outfile;
  const std::string name = progfilename();
  const std::string version = progversion();
  const int major = filemajorver();
  // One reading of the clock serves both date and time, so the two cannot fall on either side of
  // midnight.
  const std::tm t = localnow();
  const char* hyphens = " -------------------------------------------------------------------------------\n";
  if (!htmlmode) {
    std::fprintf(fp, "\n");
    std::fprintf(fp, " Program:                       VEQ %d Sendravo\n", major);
    std::fputs(hyphens, fp);
    std::fprintf(fp, " Module:      %s (%s)\n", name.c_str(), version.c_str());
    // tm_year counts from 1900, so 124 prints as 2024.
    std::fprintf(fp, " Date:        %d %s %4d, %s\n", t.tm_mday, monthnames[t.tm_mon], t.tm_year + 1900,
                 weekdaynames[t.tm_wday]);
    // The width pads with blanks, not zeros: 09:05:03 prints a blank in place of each zero.
    std::fprintf(fp, " Time:        %2d:%2d:%2d\n", t.tm_hour, t.tm_min, t.tm_sec);
    std::fputs(hyphens, fp);
    std::fprintf(fp, "\n");
    return;
  }
  // The look of a level-1 and a level-2 heading on a block, since a heading may not hold a table.
  std::fprintf(fp, "<div style=\"font-size:2em;font-weight:bold\">\n");
  std::fprintf(fp, "  <table width = \"99%%\">\n");
  std::fprintf(fp, "    <tr>\n");
  std::fprintf(fp, "      <td width=\"25%%\">Program:</td>\n");
  std::fprintf(fp, "      <td width=\"75%%\" align=\"right\">VEQ %d Sendravo</td>\n", major);
  std::fprintf(fp, "    </tr>\n");
  std::fprintf(fp, "  </table>\n");
  std::fprintf(fp, "  <hr />\n");
  std::fprintf(fp, "</div>\n");
  std::fprintf(fp, "<div style=\"font-size:1.5em;font-weight:bold\">\n");
  std::fprintf(fp, "  <table width = \"50%%\">\n");
  // The values arrive as finished text, formatted by the callers with the same patterns as the
  // plain listing.
  auto row = [fp](const char* label, const std::string& value) {
    std::fprintf(fp, "    <tr>\n");
    std::fprintf(fp, "      <td width=\"25%%\">%s</td>\n", label);
    std::fprintf(fp, "      <td width=\"75%%\" align=\"right\">%s</td>\n", value.c_str());
    std::fprintf(fp, "    </tr>\n");
  };
  row("Module:", strfmt("%s (%s)", name.c_str(), version.c_str()));
  row("Date:", strfmt("%d %s %4d, %s", t.tm_mday, monthnames[t.tm_mon], t.tm_year + 1900, weekdaynames[t.tm_wday]));
  row("Time:", strfmt("%2d:%2d:%2d", t.tm_hour, t.tm_min, t.tm_sec));
  std::fprintf(fp, "  </table>\n");
  std::fprintf(fp, "  <hr />\n");
  std::fprintf(fp, "</div>\n");
  std::fprintf(fp, "<br />\n");
}

}  // namespace veq
