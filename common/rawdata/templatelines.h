// The line layer of the MDM creation templates: keyword tests and the reading of a line.
#pragma once
#include <cstdio>
#include <string>

namespace veq {

// Whether line begins with the first n characters of key (all of key when n is 0), in any case.
bool haskey(const std::string& line, const char* key, size_t n = 0);
// s without its leading blanks.
std::string lstrip(const std::string& s);
// The next line of a template without its line end and trailing blanks and tabs, cut at maxlen
// characters; false at the end of the file.
bool nexttemplateline(FILE* fp, std::string& line, size_t maxlen);

}  // namespace veq
