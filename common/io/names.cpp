#include "common/io/names.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool markupname(const std::string& name) { return name.find_first_of("<>&") != std::string::npos; }

std::string markupnametext(const std::string& name) {
  return "Variable name " + name + " holds '<', '>' or '&', which no name may hold";
}

namespace {

// Eight blanks as one word.
constexpr uint64_t kBlankWord = 0x2020202020202020ull;

#if defined(__SSE2__)
// 16 bytes of all ones, then 16 zero bytes: the 16 bytes from kFall + 16 - n have their first n set.
alignas(16) constexpr unsigned char kFall[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
#endif

#if defined(__SSE2__)
// normnameplain of the 12 places x holds as its first 12 bytes (the others are not looked at).
[[gnu::always_inline]] inline bool normnameplainx(int len, __m128i x, char* slot) {
  uint64_t lo = 0;
  uint32_t hi = 0;
  const __m128i small = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('z' + 1)));
  if (((_mm_movemask_epi8(small) | _mm_movemask_epi8(x)) & 0xFFF) != 0) return false;
  // Zeros and the places from len on become blanks.
  const __m128i blanks = _mm_set1_epi8(' ');
  const __m128i keep = _mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFall + 16 - len)));
  x = _mm_or_si128(_mm_and_si128(keep, x), _mm_andnot_si128(keep, blanks));
  // Right-justified in the first len places: blanks come in from the left. The places move as
  // one 128-bit number (little-endian: up in memory is up in value), in registers, where a load
  // of bytes stored just before would wait for the stores; each place xor a blank, so that the
  // zeros the shift brings in are blanks.
  const unsigned text = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, blanks))) & 0xFFFu;
  lo = static_cast<uint64_t>(_mm_cvtsi128_si64(x));
  hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
  if (text != 0) {
    const int shift = len - 1 - (31 - __builtin_clz(text));
    if (shift > 0) {
      using u128 = unsigned __int128;
      const u128 v = (static_cast<u128>(hi ^ static_cast<uint32_t>(kBlankWord)) << 64 | (lo ^ kBlankWord)) << (8 * shift);
      lo = static_cast<uint64_t>(v) ^ kBlankWord;
      hi = static_cast<uint32_t>(v >> 64) ^ static_cast<uint32_t>(kBlankWord);
    }
  }
  std::memcpy(slot, &lo, 8);
  std::memcpy(slot + 8, &hi, 4);
  slot[12] = '\0';
  return true;
}
#endif

// normname for slots whose 12 places need no locale (no small letters, nothing beyond ASCII), the
// 12 places as the first of 16 bytes; false (slot untouched) for the others.
bool normnameplain(int len, char* slot) {
#if defined(__SSE2__)
  uint64_t lo = 0;
  uint32_t hi = 0;
  std::memcpy(&lo, slot, 8);
  std::memcpy(&hi, slot + 8, 4);
  return normnameplainx(len, _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)), slot);
#else
  (void)len;
  (void)slot;
  return false;
#endif
}

}  // namespace

void normnamefield(const char* b, size_t n, char* slot) {
  if (n > 12) n = 12;
#if defined(__SSE2__)
  // The field's places, blanks behind them, in one register, put together from words read off
  // the field (little-endian), never through memory: a load that spans several stores waits.
  uint64_t lo = kBlankWord, hi = kBlankWord;
  if (n >= 8) {
    uint64_t last;
    std::memcpy(&lo, b, 8);
    std::memcpy(&last, b + n - 8, 8);
    // Places 8 to n - 1 are the last n - 8 bytes of the word that ends the field.
    if (n > 8) hi = last >> (8 * (16 - n)) | kBlankWord << (8 * (n - 8));
  } else if (n >= 4) {
    uint32_t first, last;
    std::memcpy(&first, b, 4);
    std::memcpy(&last, b + n - 4, 4);
    lo = first | (static_cast<uint64_t>(last) >> (8 * (8 - n))) << 32 | kBlankWord << (8 * n);
  } else {
    for (size_t i = 0; i < n; ++i)
      lo = (lo & ~(uint64_t{0xFF} << (8 * i))) | uint64_t{static_cast<unsigned char>(b[i])} << (8 * i);
  }
  if (normnameplainx(12, _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)), slot)) return;
#endif
  std::memset(slot, ' ', 12);
  std::memcpy(slot, b, n);
  slot[12] = '\0';
  normname(12, slot);
}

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
