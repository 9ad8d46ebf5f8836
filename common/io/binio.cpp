/*
 * Moves numbers between memory and a binary stream through small byte arrays in little-endian
 * order, so the file's bytes do not depend on the host. Floating-point values travel as their bit
 * patterns, copied with memcpy into an integer of the same size.
 */
#include "common/io/binio.h"

#include <cstring>

#include "common/base/fatal.h"

namespace veq {

void put_bytes(FILE* fp, const void* p, size_t n) {
  if (n && std::fwrite(p, 1, n, fp) != n) fatalexit(kExitDiskFull);
}

void put_i32(FILE* fp, int32_t v) {
  unsigned char b[4];
  // The cast to unsigned keeps the two's complement bits: -2 is written as FE FF FF FF.
  store_u32le(b, static_cast<uint32_t>(v));
  put_bytes(fp, b, 4);
}

void put_f32(FILE* fp, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  unsigned char b[4];
  store_u32le(b, u);
  put_bytes(fp, b, 4);
}

void put_f64(FILE* fp, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  unsigned char b[8];
  store_u64le(b, u);
  put_bytes(fp, b, 8);
}

void get_bytes(FILE* fp, void* p, size_t n) {
  // A read error also gives a short count, so it ends the run with the same code as end of file.
  if (n && std::fread(p, 1, n, fp) != n) fatalexit(kExitEof);
}

int32_t get_i32(FILE* fp) {
  unsigned char b[4];
  get_bytes(fp, b, 4);
  return static_cast<int32_t>(load_u32le(b));
}

float get_f32(FILE* fp) {
  unsigned char b[4];
  get_bytes(fp, b, 4);
  uint32_t u = load_u32le(b);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

double get_f64(FILE* fp) {
  unsigned char b[8];
  get_bytes(fp, b, 8);
  uint64_t u = load_u64le(b);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

bool try_get_i32(FILE* fp, int32_t& v) {
  unsigned char b[4];
  // On a short read v keeps its old value, though the bytes read are consumed.
  if (std::fread(b, 1, 4, fp) != 4) return false;
  v = static_cast<int32_t>(load_u32le(b));
  return true;
}

bool try_get_f64(FILE* fp, double& v) {
  unsigned char b[8];
  if (std::fread(b, 1, 8, fp) != 8) return false;
  uint64_t u = load_u64le(b);
  std::memcpy(&v, &u, 8);
  return true;
}

}  // namespace veq
