// The small writers of VEQZUK's listing and text files: rules, blanks, tabs, newlines and rows of
// numbers, each in the listing's mode (text or HTML) where it matters.
#pragma once
#include <cstdio>

namespace veqzuk {

// A blank ("&nbsp;" in HTML), n dashes and a newline character, to the listing.
void printrule(int n);
// One newline character "\n", in both modes.
void putnewline(FILE* fp);
// n blanks; n "&nbsp;" in HTML mode (where fp is the listing).
void putspaces(FILE* fp, int n);
// A tab character; "&nbsp;&nbsp;&nbsp;&nbsp;" in HTML mode.
void puttab(FILE* fp);
// Each of the n values with format (one double), then a newline character. A value without a
// finite form prints as "." in the format's width.
void putvalues(int n, const double* values, const char* format, FILE* fp);

}  // namespace veqzuk
