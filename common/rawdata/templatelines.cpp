/*
 * Takes template lines from a stream, matches their keywords and checks the raw files and formats
 * they name. A line read by nexttemplateline goes to haskey, and one that no keyword fits goes to
 * unknowntemplateline, which warns and returns. The two check functions return only when the run
 * can go on; otherwise they leave through fatalexit.
 */
#include "common/rawdata/templatelines.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstring>

#include "common/run/fatal.h"
#include "common/rawdata/asciiformat.h"

namespace veq {

bool haskey(const std::string& line, const char* key, size_t n) {
  if (n == 0) n = std::strlen(key);
  return line.size() >= n && strncasecmp(line.c_str(), key, n) == 0;
}

std::string lstrip(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

bool nexttemplateline(FILE* fp, std::string& line, size_t maxlen) {
  // The cut at maxlen comes before the trimming, so blanks that end a cut line are dropped too.
  if (!readtextline(fp, line, maxlen)) return false;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return true;
}

void unknowntemplateline(const std::string& templ, int lineno, const std::string& line) {
  std::printf("Warning: line %d of %s holds no template keyword and is ignored: %s\n", lineno, templ.c_str(),
              line.c_str());
}

void checkrawpath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) fatalexit(kExitNoFile, path);
    return;  // opening it reports the reason
  }
  if (S_ISDIR(st.st_mode)) fatalexit(kExitMessage, path + " is a directory");
}

// The counts are printed before fatalexit, which gets no text here.
void checkformatcount(const std::string& format, const std::string& label, const std::string& countword, int nvars) {
  const long n = formatvaluecount(format);
  if (n == nvars) return;
  std::printf("The %s format %s reads %ld values but %s gives %d!\n", label.c_str(), format.c_str(), n,
              countword.c_str(), nvars);
  fatalexit(kExitMessage);
}

}  // namespace veq
