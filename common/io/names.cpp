#include "common/io/names.h"

#include <strings.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace veq {

UnitIdList l2idlist;

VarName13 rawname(const std::string& s) {
  VarName13 n{};
  std::memset(n.c, 0, sizeof n.c);
  std::memcpy(n.c, s.data(), s.size() < 12 ? s.size() : 12);
  return n;
}

VarName13 makename(const std::string& s, int len) {
  VarName13 n = rawname(s);
  normname(len, n.c);
  return n;
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;

// 0x80 in each byte of v that is zero (exact).
inline uint64_t zerobytes(uint64_t v) {
  constexpr uint64_t k7f = 0x7F7F7F7F7F7F7F7Full;
  return ~(((v & k7f) + k7f) | v | k7f);
}

// 0x80 in each byte of v that is a small ASCII letter or beyond ASCII.
inline uint64_t localebytes(uint64_t v) {
  const uint64_t high = v & (kOnes * 0x80);
  const uint64_t low = v & (kOnes * 0x7F);
  // For bytes below 0x80: low + (0x80 - 'a') reaches 0x80 from 'a' on, low + (0x80 - 'z' - 1)
  // from beyond 'z' on.
  const uint64_t from = low + kOnes * (0x80 - 'a');
  const uint64_t beyond = low + kOnes * (0x80 - 'z' - 1);
  return high | (from & ~beyond & (kOnes * 0x80));
}

// normname for slots whose 12 places need no locale (no small letters, nothing beyond ASCII),
// on the 12 places as one number, place i in byte i; false (slot untouched) for the others.
bool normnameplain(int len, char* slot) {
  if constexpr (std::endian::native != std::endian::little) return false;
  uint64_t lo = 0;
  uint32_t hi32 = 0;
  std::memcpy(&lo, slot, 8);
  std::memcpy(&hi32, slot + 8, 4);
  const uint64_t hi = hi32 | (uint64_t{0x20202020} << 32);  // four blanks above the 12 places
  if ((localebytes(lo) | localebytes(hi)) != 0) return false;
  // Zeros and the places from len on become blanks.
  const auto blanked = [&](uint64_t w, int first) {
    w |= (zerobytes(w) >> 7) * ' ';
    // The places of w from len on.
    const int keep = len - first;
    const uint64_t beyond = keep <= 0 ? ~uint64_t{0} : keep >= 8 ? 0 : ~uint64_t{0} << (8 * keep);
    return (w & ~beyond) | (kOnes * ' ' & beyond);
  };
  unsigned __int128 v = (static_cast<unsigned __int128>(blanked(hi, 8)) << 64) | blanked(lo, 0);
  // The last place that is not blank.
  const uint64_t nbhi = ~zerobytes(static_cast<uint64_t>(v >> 64) ^ (kOnes * ' ')) & (kOnes * 0x80);
  const uint64_t nblo = ~zerobytes(static_cast<uint64_t>(v) ^ (kOnes * ' ')) & (kOnes * 0x80);
  int last = nbhi ? 8 + (63 - __builtin_clzll(nbhi)) / 8 : nblo ? (63 - __builtin_clzll(nblo)) / 8 : -1;
  if (last >= 0 && len - 1 - last > 0) {
    // Right-justified in the first len places: blanks come in from the left.
    const int shift = len - 1 - last;
    const unsigned __int128 blanks = (static_cast<unsigned __int128>(kOnes * ' ') << 64) | (kOnes * ' ');
    const unsigned __int128 low = (static_cast<unsigned __int128>(1) << (8 * shift)) - 1;
    v = (v << (8 * shift)) | (blanks & low);
  }
  const uint64_t outlo = static_cast<uint64_t>(v);
  const uint32_t outhi = static_cast<uint32_t>(v >> 64);
  std::memcpy(slot, &outlo, 8);
  std::memcpy(slot + 8, &outhi, 4);
  slot[12] = '\0';
  return true;
}

}  // namespace

void normname(int len, char* slot) {
  if (len > 12) len = 12;
  if (len < 1) len = 1;
  if (normnameplain(len, slot)) return;
  // Upper case in the first len places (a zero becomes a blank), blanks beyond; last is the last
  // place that is not blank. Digits, capitals and signs keep their case: only the small letters
  // and the bytes beyond ASCII go through the locale.
  int last = -1;
  for (int i = 0; i < 12; ++i) {
    const unsigned char c = static_cast<unsigned char>(slot[i]);
    if (c == '\0' || i >= len) {
      slot[i] = ' ';
      continue;
    }
    if ((c >= 'a' && c <= 'z') || c >= 0x80) slot[i] = static_cast<char>(std::toupper(c));
    if (slot[i] != ' ') last = i;
  }
  slot[12] = '\0';
  if (last < 0) return;
  // Right-justified in the first len places: the text moves right past its trailing blanks at once.
  const int shift = len - 1 - last;
  if (shift > 0) {
    std::memmove(slot + shift, slot, static_cast<size_t>(last + 1));
    std::memset(slot, ' ', static_cast<size_t>(shift));
  }
}

std::string leftnamestr(const VarName13& n) {
  VarName13 copy = n;
  leftname(copy.c);
  copy.c[12] = '\0';
  return std::string(copy.c);
}

char* cutname(char* s) {
  size_t lead = 0;
  while (s[lead] == ' ') ++lead;
  if (lead) std::memmove(s, s + lead, std::strlen(s + lead) + 1);
  if (char* b = std::strchr(s, ' ')) *b = '\0';
  return s;
}

void chopblanks(char* end, const char* begin) {
  *end = '\0';
  char* p = end - 1;
  while (p >= begin && (*p == ' ' || *p == '\0')) {
    *p = '\0';
    --p;
  }
}

int findname(VarName13& name, const VarName13* list, int last) {
  normname(8, name.c);
  for (int i = 0; i <= last; ++i) {
    if (strncasecmp(name.c, list[i].c, 8) == 0) return i;
  }
  return -1;
}

int findid(int count, const char* idtext, double idvalue) {
  if (l2idlist.numeric) {
    int n = static_cast<int>(l2idlist.nums.size());
    if (count > n) count = n;
    for (int i = 0; i < count; ++i)
      if (l2idlist.nums[i] == idvalue) return i;
  } else {
    int n = static_cast<int>(l2idlist.names.size());
    if (count > n) count = n;
    for (int i = 0; i < count; ++i)
      if (strncasecmp(l2idlist.names[i].c, idtext, 12) == 0) return i;
  }
  return -1;
}

}  // namespace veq
