#include "common/io/names.h"

#include <strings.h>

#include <cctype>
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

void normname(int len, char* slot) {
  if (len > 12) len = 12;
  if (len < 1) len = 1;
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
