#include "common/rawdata/asciiformat.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fatal.h"
#include "common/names.h"
#include "common/rawdata/rawfile.h"
#include "common/runinit.h"

namespace veq {

namespace {

// Repeat counts and widths stop growing here, so that a long digit run cannot overflow.
constexpr int kFormatNumberCap = 1000000;

int capped(int v, int digit) {
  long long n = static_cast<long long>(v) * 10 + digit;
  return n > kFormatNumberCap ? kFormatNumberCap : static_cast<int>(n);
}

}  // namespace

bool readtextline(FILE* fp, std::string& line, size_t maxlen) {
  line.clear();
  int c;
  bool any = false;
  while ((c = getc_unlocked(fp)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (c == '\r') {
      int d = getc_unlocked(fp);
      if (d != '\n' && d != EOF) std::ungetc(d, fp);
      return true;
    }
    if (line.size() < maxlen) line.push_back(static_cast<char>(c));
  }
  return any;
}

int checkformat(const char* fmt) {
  size_t len = std::strlen(fmt);
  if (len == 0 || fmt[0] != '(') {
    std::printf(" First character of format must be (\n");
    return 0;
  }
  if (len < 2 || fmt[len - 1] != ')') {
    std::printf(" Last character of format must be )\n");
    return 0;
  }
  for (size_t i = 1; i + 1 < len; ++i) {
    if (fmt[i] == '(' || fmt[i] == ')') {
      std::printf(" Sorry, no nesting of format allowed. Please expand the format.\n");
      return 0;
    }
  }
  for (size_t i = 1; i + 1 < len; ++i) {
    if (fmt[i] == '/' && (fmt[i - 1] != ',' || fmt[i + 1] != ',')) {
      std::printf(" Slashes must be surrounded by ,");
      return 0;
    }
  }
  return 1;
}

FormatItem* formatitem(char* pos) {
  static FormatItem item;
  item = FormatItem{};
  item.repeat = 0;
  item.width = 0;
  bool letter = false;
  char* p = pos;
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ',' || c == ')') {
      ++p;
      break;
    }
    if (std::isdigit(c)) {
      if (!letter) item.repeat = capped(item.repeat, c - '0');
      else item.width = capped(item.width, c - '0');
      ++p;
      continue;
    }
    if (std::isalpha(c)) {
      *p = static_cast<char>(std::toupper(c));
      int t = 0;
      switch (*p) {
        case 'A': t = 1; break;
        case 'F': t = 2; break;
        case 'E': t = 3; break;
        case 'G': t = 4; break;
        case 'X': t = 6; break;
        default: break;
      }
      if (t == 0) {
        char s[2] = {*p, '\0'};
        std::printf(" Unusable format type: %s\n", s);
      }
      // A second letter in one item is reported whether or not it is usable; only a usable
      // one replaces the type.
      if (letter) std::printf("Something wrong. 2 format codes\n");
      if (t != 0) item.type = t;
      letter = true;
      ++p;
      continue;
    }
    if (std::ispunct(c)) {
      if (c == '/') {
        item.type = 5;
      } else if (c == '.' && letter && (item.type == 2 || item.type == 3 || item.type == 4)) {
        // The decimals of E, F and G are read over: a point in the data is used as written.
        while (*p && *p != ',' && *p != ')') ++p;
        if (*p) ++p;
        break;
      }
    }
    ++p;
  }
  if (item.repeat == 0) item.repeat = 1;
  if (item.width == 0) item.width = 1;
  item.consumed = static_cast<int>(p - pos);
  return &item;
}

int readasciirecord(double* values, int level, char* id) {
  RawFileState& rf = createsettings.raw[level];
  FILE* fp = rf.fp;
  const int nvals = rf.nvars > 0 ? rf.nvars : 0;
  for (int i = 0; i < nvals; ++i) values[i] = missingval;
  std::memcpy(id, blankname.c, 13);
  if (!fp) return -1;

  std::string line;
  // A case starts on its first non-empty line; empty lines between cases (or at the end of
  // the file) are no cases.
  do {
    if (!readtextline(fp, line, kAsciiLineMax)) return -1;
  } while (line.empty());

  std::string fmt = rf.format;
  fmt.push_back('\0');
  char* pos = fmt.data();
  int fieldsleft = nvals + 1;
  int nval = 0;
  int nids = 0;
  size_t col = 0;
  // The characters of the next field; places beyond the line end read as blanks.
  auto take = [&](int width) {
    std::string s;
    if (col < line.size()) s = line.substr(col, static_cast<size_t>(width));
    col += static_cast<size_t>(width);
    return s;
  };

  while (fieldsleft > 0 && *pos) {
    char* itempos = pos;
    FormatItem it = *formatitem(pos);
    pos += it.consumed;
    if (it.type != 5 && it.type != 0 && it.width > kAsciiLineMax) {
      std::printf("Field width %d is above %d characters\n", it.width, kAsciiLineMax);
      fatalexit(100);
    }
    for (int r = 0; r < it.repeat && fieldsleft > 0; ++r) {
      switch (it.type) {
        case 1: {
          if (it.width > 12) {
            std::printf("id must be 12 or fewer characters\n");
            fatalexit(100);
          }
          if (++nids > 1) {
            std::printf("\nThere should only be %d ID field specified!\n", 1);
            fatalexit(100);
          }
          std::string s = take(it.width);
          std::memcpy(id, blankname.c, 13);
          std::memcpy(id, s.data(), s.size());
          normname(12, id);
          --fieldsleft;
          break;
        }
        case 2:
        case 3:
        case 4: {
          std::string s = take(it.width);
          const char* b = s.c_str();
          while (*b == ' ' || *b == '\t') ++b;
          double v;
          if (*b == '\0') {
            // A blank field holds no value.
            v = missingval;
          } else {
            char* end = nullptr;
            v = std::strtod(b, &end);
            if (end == b) {
              std::printf("\n\nData do not match format at %s\n", itempos);
              fatalexit(100);
            }
          }
          if (nval < nvals) values[nval] = v;
          ++nval;
          --fieldsleft;
          break;
        }
        case 5:
          if (!readtextline(fp, line, kAsciiLineMax)) return -1;
          col = 0;
          break;
        case 6:
          col += static_cast<size_t>(it.width);
          break;
        default:
          // The statement as parsed so far, its letters upper-cased.
          std::printf("problem with format\n%s\n", fmt.c_str());
          r = it.repeat;  // the item is passed over
          break;
      }
    }
  }
  return 0;
}

}  // namespace veq
