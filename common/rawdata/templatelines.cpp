#include "common/rawdata/templatelines.h"

#include <strings.h>

#include <cstring>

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
  if (!readtextline(fp, line, maxlen)) return false;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return true;
}

}  // namespace veq
