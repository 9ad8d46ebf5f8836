/*
 * Reads a command file line by line and matches the lines against a keyword table. readcmdline
 * delivers a line without its ending, skippedline tells which lines to pass over, checkcolon
 * refuses a malformed one, and matchkeyword gives the table index with which keywordvalue cuts out
 * the value. An unusable line ends the run with its number.
 */
#include "veq3/cmdfile/cmdlines.h"

#include <strings.h>

#include <cstring>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"

namespace veq3 {

using veq::checkinterrupt;
using veq::fatalexit;

// In the order of matching: the first keyword whose first n characters match decides.
const CmdKeyword cmdkeywords[kCmdKeywords] = {
    {"ACCEL:", 6, 6},
    {"TAYLOR:", 7, 7},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25},
    {"GRAPHGAMMAS:", 12, 12},
    {"NUMIT:", 6, 6},
    {"MACROIT:", 8, 8},
    {"MICROIT:", 8, 8},
    {"NONLIN:", 7, 7},
    {"LEVEL1DELETION:", 15, 15},
    {"POPAVIT:", 8, 8},
    {"LAPLACE:", 8, 8},
    {"AGQ:", 4, 4},
    {"AGQDERIVLEVEL:", 14, 14},
    {"PLAUSVALS:", 10, 10},
    {"LVR-BETA:", 9, 9},
    {"HETIT:", 6, 6},
    {"NOBASE:", 7, 7},
    {"FIXSIGMA2:", 10, 10},
    {"STOPVAL:", 8, 8},
    {"STOPMICRO:", 8, 10},
    {"STOPMACRO:", 8, 10},
    {"STARTVALS:", 10, 10},
    {"ESTTAU2:", 8, 8},
    {"ESTTAU3:", 8, 8},
    {"CONTAU2:", 8, 8},
    {"CONTAU3:", 8, 8},
    {"GAMMA", 5, 5},
    {"CONSTRAIN", 9, 10},
    {"DEVIANCE:", 9, 9},
    {"DF:", 3, 3},
    {"HYPOTH:", 7, 7},
    {"DOFISHER:", 9, 9},
    {"FISHERTYPE:", 11, 11},
    {"TITLE:", 6, 6},
    {"OUTPUT:", 7, 7},
    {"FULLOUTPUT:", 11, 11},
    {"DIAGONALIZETAUPI:", 17, 17},
    {"DIAGONALIZETAUBETA:", 19, 19},
    {"LEVEL1WEIGHT:", 13, 13},
    {"LEVEL2WEIGHT:", 13, 13},
    {"LEVEL3WEIGHT:", 13, 13},
    {"VARIANCEKNOWN:", 14, 14},
    {"FIXTAU2:", 8, 8},
    {"FIXTAU3:", 8, 8},
    {"LEVEL1:", 7, 7},
    {"RESFIL1:", 8, 8},
    {"RESFIL2:", 8, 8},
    {"RESFIL3:", 8, 8},
    {"RESFIL1NAME:", 12, 12},
    {"RESFIL2NAME:", 12, 12},
    {"RESFIL3NAME:", 12, 12},
    {"RESFILTYPE:", 11, 11},
    {"DEBUG:", 6, 6},
};

std::string linenumbertext(int linecount) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3d", linecount);
  return buf;
}

// False comes back only when no character was left; a last line without a newline is still
// delivered.
bool readcmdline(CmdStream& s, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(s.fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    // One character over the limit is let in because it may be a carriage return; the length is
    // tested again after that is removed.
    if (line.size() >= kCmdLineMax + 1) fatalexit(veq::kExitCmdFile, linenumbertext(s.linecount + 1));
    line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  checkinterrupt();
  // Offset just behind this line.
  s.lastpos = std::ftell(s.fp);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kCmdLineMax) fatalexit(veq::kExitCmdFile, linenumbertext(s.linecount + 1));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  s.linecount += 1;
  return true;
}

bool skippedline(const std::string& line) { return line.empty() || line[0] == ' ' || line[0] == '#'; }

void checkcolon(const std::string& line, int linecount) {
  // A title may be empty or begin with a blank, so the test below would wrongly refuse it.
  if (strncasecmp(line.c_str(), "TITLE", 5) == 0) return;
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon + 1 >= line.size() || line[colon + 1] == ' ')
    fatalexit(veq::kExitCmdFile, linenumbertext(linecount));
}

// The table's n can be shorter than the keyword: STOPMICRO: is matched on 8 characters but its
// value begins at 10. GAMMA has no colon, so GAMMA1: matches too.
int matchkeyword(const std::string& line) {
  for (int k = 0; k < kCmdKeywords; ++k)
    if (line.size() >= static_cast<size_t>(cmdkeywords[k].n) &&
        strncasecmp(line.c_str(), cmdkeywords[k].word, static_cast<size_t>(cmdkeywords[k].n)) == 0)
      return k;
  return -1;
}

std::string keywordvalue(const std::string& line, int k) {
  // A line that ends at or before the offset has an empty value.
  const size_t at = static_cast<size_t>(cmdkeywords[k].valueat);
  return at < line.size() ? line.substr(at) : std::string();
}

}  // namespace veq3
