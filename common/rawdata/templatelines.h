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
// A template line that holds no known keyword is passed over; the console says so, since a
// misspelled keyword (L1MISING:) would otherwise change the build unnoticed.
void unknowntemplateline(const std::string& templ, int lineno, const std::string& line);
// A raw file named in a template: a name that is missing ends the run with "%s does not exist"
// (code 9), a folder with "%s is a directory" (code 100).
void checkrawpath(const std::string& path);
// An ASCII build reads the values of a file by its format statement: a statement whose F, E
// and G fields do not number the file's count ends the run (code 100). label names the file
// ("level-2", "row"), countword its count's keyword.
void checkformatcount(const std::string& format, const std::string& label, const std::string& countword, int nvars);

}  // namespace veq
