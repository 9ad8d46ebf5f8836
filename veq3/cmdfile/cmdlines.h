// The line and keyword machinery of VEQ3's command-file reader: lines with their number, the
// colon rule and the table of keywords matched by prefix.
#pragma once
#include <cstdio>
#include <string>

namespace veq3 {

// Longest command-file line (characters, without the line end).
constexpr size_t kCmdLineMax = 16383;

// A keyword, the number of characters compared (any case) and where its value starts.
struct CmdKeyword {
  const char* word;
  int n;
  int valueat;
};
constexpr int kCmdKeywords = 53;
extern const CmdKeyword cmdkeywords[kCmdKeywords];

// The command file being read: its stream, the position after the last line taken and the
// number of lines read so far (comment and blank lines included).
struct CmdStream {
  FILE* fp = nullptr;
  long lastpos = 0;
  int linecount = 0;
};

// Reads the next line into line without its line end, a carriage return before it and the
// blanks before that; counts it. false at the end of the file. A line longer than
// kCmdLineMax ends the run with code 8 and the line number.
bool readcmdline(CmdStream& s, std::string& line);
// Lines that are skipped: empty, or beginning with a blank or "#".
bool skippedline(const std::string& line);
// Unless the line begins with "TITLE" (any case) it must hold a colon followed by a character
// that is neither the end of the line nor a blank; else code 8 with the line number ("%3d").
void checkcolon(const std::string& line, int linecount);
// Index of the first keyword that the line begins with, -1 for none.
int matchkeyword(const std::string& line);
// The value of a line that matched keyword k.
std::string keywordvalue(const std::string& line, int k);
// The line number as the messages of code 8 show it.
std::string linenumbertext(int linecount);

}  // namespace veq3
