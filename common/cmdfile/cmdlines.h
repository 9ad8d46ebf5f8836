// The line and keyword machinery of every program's command-file reader: lines with their
// number, the colon rule, a table of keywords matched by prefix, and the lines that match none.
// Each program supplies its own keyword table and what each keyword means.
#pragma once
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "common/cmdfile/cmdkeyids.h"

namespace veq {

// Longest command-file line (characters, without the line end).
constexpr size_t kCmdLineMax = 16383;

// Ends the run at line lineno, which is longer than kCmdLineMax.
using CmdTooLong = void (*)(int lineno);

// The command file being read: its stream and the number of lines read so far (comment and
// blank lines included). toolong ends the run at an overlong line (default: code 8 with the
// line number); with crcounts a carriage return before the newline counts toward the limit.
// continued: the words of the lines that only the model line before them reads (LEVEL2:,
// ROWCOL:).
struct CmdStream {
  FILE* fp = nullptr;
  int linecount = 0;
  CmdTooLong toolong = nullptr;
  bool crcounts = false;
  std::span<const char* const> continued;
};

// Reads the next line into line without its line end, a carriage return before it and the
// blanks before that; counts it. false at the end of the file. A pending interrupt ends the
// run before and after the read.
bool readcmdline(CmdStream& s, std::string& line);
// Reads the next line that does not begin with "#"; when it begins with key (any case) it is
// taken (true); any other line is given back, so that the next read returns it again, and the
// result is false, as at the end of the file.
bool takelinestarting(CmdStream& s, const char* key, std::string& line);

// Lines that are skipped: empty, or beginning with a blank or "#".
bool skippedline(const std::string& line);
// The line number as the messages of code 8 show it ("%3d").
std::string linenumbertext(int linecount);
// Ends the run with code 8 naming line linecount: the line cannot be used.
[[noreturn]] void cmdlinefault(int linecount);
// Unless the line begins with "TITLE" (any case) it must hold a colon followed by a character
// that is neither the end of the line nor a blank; else cmdlinefault.
void checkcolon(const std::string& line, int linecount);

// A keyword: the word as a writer writes it, the number of its characters compared (any case)
// and where its value starts in the line; in a program's table (cmdkeys.h) also its name, the kind of its value and
// when and where a writer writes its line.
struct CmdKeyword {
  const char* word;
  int n;
  int valueat;
  CmdKey key = CmdKey::none;
  CmdValue value = CmdValue::special;
  CmdWhen write = CmdWhen::never;
  int writeorder = 0;
};
// Index of the first keyword of table that the line begins with, -1 for none.
int matchkeyword(const std::string& line, std::span<const CmdKeyword> table);
// The value of a line that matched kw: the rest of the line from kw.valueat.
std::string keywordvalue(const std::string& line, const CmdKeyword& kw);

// How a line that matches no keyword waits for return: always (the answer is read from a
// response file too) or only when a person is at a terminal.
enum class CmdUnknownWait { kAlways, kTerminalOnly };
// "Unrecognized control word, ignored: <line>", kept for the batch message that names the
// lines that matched no keyword, then "Hit return to continue ".
void unrecognizedline(const std::string& line, CmdUnknownWait wait);

// Reads the whole command file: skipped lines are passed over, every other must pass the colon
// rule; a line that begins with keyword k of table goes to handle(k, line), any other to
// unrecognizedline. A line of one of the words of s.continued met here right after such an
// unknown line continues a model line that was mistyped: it ends the run naming its line (code
// 8), since every line of that model would be read as unknown and the model lost.
void readkeywordlines(CmdStream& s, std::span<const CmdKeyword> table, CmdUnknownWait wait,
                      const std::function<void(int k, const std::string& line)>& handle);

}  // namespace veq
