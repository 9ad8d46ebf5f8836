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
  for (int i = 0; i < 12; ++i) {
    if (slot[i] != '\0' && i < len)
      slot[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(slot[i])));
    else
      slot[i] = ' ';
  }
  slot[12] = '\0';
  bool allblank = true;
  for (int i = 0; i < 12; ++i) allblank = allblank && slot[i] == ' ';
  if (allblank) return;
  while (slot[len - 1] == ' ') {
    std::memmove(slot + 1, slot, static_cast<size_t>(len - 1));
    slot[0] = ' ';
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
