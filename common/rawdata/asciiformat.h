// Format statements of fixed-width items, e.g. (A6,2X,F8.2,3F5.0,/,E12.4), and the reader of one
// case of an ASCII raw file by such a statement.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace veq {

// The longest line (and field) of an ASCII raw file that is read.
constexpr int kAsciiLineMax = 16384;
// The record reader takes a file from its stream in blocks of this many bytes (the size of the
// stream's own buffer, so that the C library reads them in place), behind what is left of the
// block before: it holds at most kAsciiReadBuffer bytes.
constexpr size_t kAsciiReadBlock = size_t{1} << 18;
constexpr size_t kAsciiReadBuffer = kAsciiReadBlock + static_cast<size_t>(kAsciiLineMax) + 2;

struct FormatItem {
  int repeat = 1;    // digits before the letter
  int type = 0;      // 1 A, 2 F, 3 E, 4 G, 5 "/", 6 X, 0 no letter
  int width = 1;     // digits after the letter
  int consumed = 0;  // characters of the statement used, the separator included
};

// 1 when fmt is an acceptable statement, else 0 after printing the reason on the console.
// One line of a text file without its line end (a newline, a carriage return, or both); false at
// the end of the file when nothing could be read. Characters beyond maxlen are dropped.
bool readtextline(FILE* fp, std::string& line, size_t maxlen);

int checkformat(const char* fmt);

// Parses the item that begins at pos (upper-casing its letters in place); the record returned
// is overwritten by the next call. Its console messages (an unusable or a second type letter)
// are printed, or appended to msgs when msgs is given.
FormatItem* formatitem(char* pos, std::string* msgs = nullptr);

// The number of values a statement reads: its F, E and G fields, repeats counted.
long formatvaluecount(const std::string& fmt);

// The number a field [b, e) holds (b at its first non-blank), read as strtod reads it:
// false when it holds none. The exact reader converts through std::from_chars and, for the forms
// it leaves (signs, other blanks, hexadecimal, values out of range), strtod; the record reader's
// conversion takes plain decimals on a shorter road to the same correctly rounded double.
bool asciifieldnumberexact(const char* b, const char* e, double* v);
bool asciifieldnumber(const char* b, const char* e, double* v);

// Gives the stream of the level's ASCII file (level an index of createsettings.raw; the stream
// just opened, nothing read yet) a buffer of its own, large enough to read the file in few pieces.
void asciistreambuffer(FILE* fp, int level);

// Reads one case of the level's ASCII file (createsettings.raw[level]): the ID into the 13-byte
// slot id, the level's V values into values. 0 after a case, -1 at the end of the file. The
// statement is parsed once per file; a line longer than kAsciiLineMax characters ends the run
// (code 100) with the file and line named, and the reading polls for interrupts.
int readasciirecord(double* values, int level, char* id);
// The same with nids ID fields: the k-th A field of the statement goes to ids[k] (IDs are
// character IDs); more A fields than nids end the run (code 100).
int readasciirecord(double* values, int level, int nids, char (*ids)[13]);
// The cases that follow the last one read on usual lines whose ID fields hold the very
// characters of the last case's: at most `most` of them, case k's values at values + k *
// stride as readasciirecord gives them (the level's V values, so that room for V values must
// follow the last). Returns how many were read; any line the usual way does not take is left
// for readasciirecord, and so is the first case of another ID unless nextids and next are
// given: when that case stands on a usual line it is read too, as readasciirecord reads it
// (its values behind the run's cases, at values + k * stride, its IDs into nextids[0..]), and
// *next tells whether it was. A case with a value that is not finite is the run's last, so that
// the caller's checks of it come before any later line's.
size_t readasciirun(double* values, size_t stride, size_t most, int level, char (*nextids)[13] = nullptr,
                    bool* next = nullptr);
// The cases that follow the last one read, whatever their IDs, as long as each stands on a
// usual line: at most `most` of them, case k read as readasciirecord with nids ID fields reads
// it, its values at values + k * stride (room for the level's V values), its IDs into
// ids[k * nids ..]. Returns how many were read; 0 when the next line is not a usual one or no
// case has been read with these fields yet, and any line the usual way does not take is left
// for readasciirecord. A case with a value that is not finite is the block's last, as in a run.
size_t readasciicases(double* values, size_t stride, size_t most, int level, int nids, char (*ids)[13]);

}  // namespace veq
