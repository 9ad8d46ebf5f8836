#include "common/cmdfile/cmdlines.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"

namespace veq {

std::string linenumbertext(int linecount) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3d", linecount);
  return buf;
}

void cmdlinefault(int linecount) { fatalexit(kExitCmdFile, linenumbertext(linecount)); }

namespace {
[[noreturn]] void linetoolong(const CmdStream& s, int lineno) {
  if (s.toolong) s.toolong(lineno);
  cmdlinefault(lineno);
}
}  // namespace

bool readcmdline(CmdStream& s, std::string& line) {
  checkinterrupt();
  line.clear();
  // Reading stops at the first character past the limit: a file without line ends (a binary
  // file, a device) is refused, not read without bound.
  // The mark some editors put before a UTF-8 file's first line does not count.
  const size_t mark = s.linecount == 0 ? 3 : 0;
  const size_t most = (s.crcounts ? kCmdLineMax : kCmdLineMax + 1) + mark;
  int c;
  bool any = false;
  while ((c = std::fgetc(s.fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
    if (line.size() > most) linetoolong(s, s.linecount + 1);
  }
  checkinterrupt();
  if (!any) return false;
  const bool cr = !line.empty() && line.back() == '\r';
  if (cr) line.pop_back();
  if (mark && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
  if (line.size() + (s.crcounts && cr ? 1 : 0) > kCmdLineMax) linetoolong(s, s.linecount + 1);
  // Blanks and tabs an editor leaves at a line's end are no part of its last word.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  s.linecount += 1;
  return true;
}

bool takelinestarting(CmdStream& s, const char* key, std::string& line) {
  const long pos = std::ftell(s.fp);
  const int count = s.linecount;
  for (;;) {
    if (!readcmdline(s, line)) return false;
    if (line.empty() || line[0] != '#') break;
  }
  const size_t n = std::strlen(key);
  if (line.size() >= n && strncasecmp(line.c_str(), key, n) == 0) return true;
  // Not this caller's line: the next read takes it again.
  std::fseek(s.fp, pos, SEEK_SET);
  s.linecount = count;
  return false;
}

bool skippedline(const std::string& line) { return line.empty() || line[0] == ' ' || line[0] == '#'; }

void checkcolon(const std::string& line, int linecount) {
  if (strncasecmp(line.c_str(), "TITLE", 5) == 0) return;
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon + 1 >= line.size() || line[colon + 1] == ' ') cmdlinefault(linecount);
}

int matchkeyword(const std::string& line, std::span<const CmdKeyword> table) {
  for (size_t k = 0; k < table.size(); ++k)
    if (line.size() >= static_cast<size_t>(table[k].n) &&
        strncasecmp(line.c_str(), table[k].word, static_cast<size_t>(table[k].n)) == 0)
      return static_cast<int>(k);
  return -1;
}

std::string keywordvalue(const std::string& line, const CmdKeyword& kw) {
  const size_t at = static_cast<size_t>(kw.valueat);
  return at < line.size() ? line.substr(at) : std::string();
}

void unrecognizedline(const std::string& line, CmdUnknownWait wait) {
  std::printf("Unrecognized control word, ignored: %s\n", line.c_str());
  batchignored.push_back(line);
  if (wait == CmdUnknownWait::kAlways || isatty(STDIN_FILENO)) {
    hitreturn();
    return;
  }
  // From a response file the wait would eat the answer to the next question.
  std::printf("Hit return to continue ");
  std::fflush(stdout);
}

void readkeywordlines(CmdStream& s, std::span<const CmdKeyword> table, CmdUnknownWait wait,
                      const std::function<void(int k, const std::string& line)>& handle) {
  std::string line;
  bool afterunknown = false;  // the last line read matched no keyword
  while (readcmdline(s, line)) {
    if (skippedline(line)) continue;
    checkcolon(line, s.linecount);
    const int k = matchkeyword(line, table);
    if (k >= 0) {
      afterunknown = false;
      handle(k, line);
      continue;
    }
    // A level line right after an unknown one continues a model line that was mistyped: every
    // line of that model would be taken as unknown, each with its wait, and the model lost.
    if (afterunknown)
      for (const char* word : s.continued)
        if (strncasecmp(line.c_str(), word, std::strlen(word)) == 0) {
          std::printf("The model line that line %d continues is missing or mistyped: %s\n", s.linecount,
                      line.substr(0, 80).c_str());
          cmdlinefault(s.linecount);
        }
    afterunknown = true;
    unrecognizedline(line, wait);
  }
}

}  // namespace veq
