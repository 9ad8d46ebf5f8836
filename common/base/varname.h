// The 13-byte slot of a variable name or character unit ID, the empty name, and the output form
// of a name: the type every layer passes names in.
#pragma once

namespace veq {

// A name or character unit ID: 12 characters and a terminating zero at index 12, upper case,
// right-justified within its significant length and blank-padded (see normname).
struct VarName13 {
  char c[13];
  char* data() { return c; }
  const char* data() const { return c; }
};

// Twelve blanks and a zero: the empty name.
extern const VarName13 blankname;

// Left-justified output form of a normalised variable name, zero-terminated.
void leftname(char* slot);

}  // namespace veq
