// Scratch files, checked file opening and allocation, and packed symmetric matrix records.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "common/base/alloc.h"

namespace veq {

constexpr int kMaxScratch = 50;

struct ScratchSlot {
  FILE* fp = nullptr;
  std::string name;
  int inuse = 0;
};
extern ScratchSlot ScratchTable[kMaxScratch];

// A new empty scratch file ("w+b") in the temporary directory, in the first free slot.
FILE* openscratch();
// Closes the stream and deletes its file.
void closescratch(FILE* fp);
// Closes and deletes every scratch file still open (every exit passes here).
void removescratch();
// Names of the scratch files in use (for the interrupt path and tests).
int scratchcount();

// fopen that ends the run with code 100 and a message when the file cannot be opened.
FILE* openfile(const std::string& path, const char* mode);
// Reads exactly len bytes: 1 when read (or len is 0), else 0.
int freadok(size_t len, void* buf, FILE* fp);

// Writes the lower triangle of the n x n symmetric M (leading dimension ld) as one record of
// n(n+1)/2 doubles, row after row; buf holds n(n+1)/2 doubles. A short write ends with code 5.
void dwritemat(int n, const double* M, double* buf, FILE* fp, int ld);
// Reads one such record and expands it into both triangles of M; returns n. A short read ends
// the run with code 4.
int dreadmat(int n, double* buf, double* M, FILE* fp, int ld);

}  // namespace veq
