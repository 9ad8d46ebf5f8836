// Variable names and unit IDs in 13-byte slots, and their look-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/varname.h"

namespace veq {

// The 12 places of an ID slot as two words (places 0 to 7 and 8 to 11), for the comparisons and
// searches that take an ID a word at a time.
struct IdWords {
  uint64_t lo;
  uint32_t hi;
};
inline IdWords idwords(const char* slot) {
  IdWords w;
  std::memcpy(&w.lo, slot, 8);
  std::memcpy(&w.hi, slot + 8, 4);
  return w;
}
// Copies the 13-byte slot from to `to` in the pieces that write slots (a word, half a word and
// the zero): a slot just written is read back piece by piece, where one read across two of the
// writes would wait for both to land (as a 13-byte memcpy's two overlapping words do).
inline void copyslot(char* to, const char* from) {
  const IdWords w = idwords(from);
  const char end = from[12];
  std::memcpy(to, &w.lo, 8);
  std::memcpy(to + 8, &w.hi, 4);
  to[12] = end;
}
// The bytes of v that are zero, as 0x80 in each such byte (exact: no other byte is marked).
constexpr uint64_t zerobytes(uint64_t v) {
  constexpr uint64_t k7f = 0x7F7F7F7F7F7F7F7Full;
  return ~(((v & k7f) + k7f) | v | k7f);
}

// A slot holding the first 12 characters of s, zero-padded (not yet normalised).
VarName13 rawname(const std::string& s);
// A slot holding s normalised with significant length len.
VarName13 makename(const std::string& s, int len = 8);

// Whether a variable name holds '<', '>' or '&': no statistics package takes such a name (nor
// could a residual file carry it), and the HTML listings would read it as markup, so that every
// MDM build refuses it wherever it takes a name.
bool markupname(const std::string& name);
// The refusal of such a name: "Variable name A&B holds '<', '>' or '&', which no name may hold".
std::string markupnametext(const std::string& name);

// Upper-cases the first len places, blanks the rest, and right-justifies within len places.
void normname(int len, char* slot);
// The normalised 12-place slot of a field's n places b (at most 12; blanks after them), as
// normname(12, ...) of the blank slot holding them gives it.
void normnamefield(const char* b, size_t n, char* slot);
// The left-justified name of a slot as a string (the slot is not changed).
std::string leftnamestr(const VarName13& n);
// Removes leading blanks and ends the string at its first blank; returns s.
char* cutname(char* s);
// Stores a zero at end and replaces the trailing blanks before it by zeros (never before begin).
void chopblanks(char* end, const char* begin);

// Normalises name (length 8) and returns the first slot 0..last whose first 8 characters
// match ignoring case, or -1.
int findname(VarName13& name, const VarName13* list, int last);

// The level-2 unit ID list of the current build or MDM file.
struct UnitIdList {
  bool numeric = false;
  std::vector<double> nums;       // numeric IDs
  std::vector<VarName13> names;   // character IDs
  void clear() { nums.clear(); names.clear(); }
  size_t size() const { return numeric ? nums.size() : names.size(); }
};
extern UnitIdList l2idlist;

// First index among 0..count-1 of the ID in l2idlist (numeric: equal doubles; character: the
// first 12 characters ignoring case), or -1.
int findid(int count, const char* idtext, double idvalue);

}  // namespace veq
