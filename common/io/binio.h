// Explicit little-endian binary writers and readers for the package's own files.
// Every read is checked: a short read ends the run with code 4.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace veq {

// Writers: a short write ends the run with code 5 (disk full).
void put_i32(FILE* fp, int32_t v);
void put_f32(FILE* fp, float v);
void put_f64(FILE* fp, double v);
void put_bytes(FILE* fp, const void* p, size_t n);

// Readers: a short read ends the run with code 4.
int32_t get_i32(FILE* fp);
float get_f32(FILE* fp);
double get_f64(FILE* fp);
void get_bytes(FILE* fp, void* p, size_t n);
// Like get_*, but return false at a short read instead of ending the run.
bool try_get_i32(FILE* fp, int32_t& v);
bool try_get_f64(FILE* fp, double& v);

// Byte-level helpers for buffers already in memory.
inline uint32_t load_u32le(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t load_u64le(const unsigned char* p) {
  return static_cast<uint64_t>(load_u32le(p)) | (static_cast<uint64_t>(load_u32le(p + 4)) << 32);
}
inline void store_u32le(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void store_u64le(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace veq
