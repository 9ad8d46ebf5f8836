#include "common/io/statfiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "common/io/binio.h"
#include "common/base/constants.h"
#include "common/base/strfmt.h"

namespace veq {

SavVariable savnumeric(const std::string& name, const std::string& longname) {
  SavVariable v;
  v.name = name;
  v.longname = longname;
  return v;
}

void putsavtext(FILE* fp, const std::string& text, size_t width) {
  std::string s = text.substr(0, std::min(text.size(), width));
  s.resize(width, ' ');
  put_bytes(fp, s.data(), width);
}

long savformatat(const std::vector<SavVariable>& vars, size_t i) {
  long at = 176;
  for (size_t k = 0; k < i && k < vars.size(); ++k) at += vars[k].declaremissing && vars[k].type == 0 ? 40 : 32;
  return at + 16;
}

int32_t savwholeformat(int width) { return 5 * 65536 + std::clamp(width, 1, 40) * 256; }

namespace {

// The key a reader compares names by: upper case.
std::string savkey(const std::string& s) {
  std::string k;
  for (char c : s) k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

// A name a reader accepts: letters, digits and "_.@#$", beginning with a letter or "@" and not
// ending with "."; every other character becomes "_".
std::string validsavname(const std::string& s, size_t maxlen) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string t;
  for (char c : s) t += letter(c) || (c >= '0' && c <= '9') || std::strchr("_.@#$", c) ? c : '_';
  if (!t.empty() && !letter(t[0]) && t[0] != '@') t = "@" + t;
  if (t.size() > maxlen) t.resize(maxlen);
  if (!t.empty() && t.back() == '.') t.back() = '_';
  return t;
}

// name when no name of taken has its key, else name with a digit (2, 3, ...) at the end within
// maxlen characters whose key is neither taken nor held by a name of avoid (the names still to
// come, as uniquenames keeps them).
std::string freshsavname(const std::string& name, size_t maxlen, const std::vector<std::string>& taken,
                         const std::vector<std::string>& avoid) {
  auto in = [](const std::vector<std::string>& keys, const std::string& n) {
    return std::find(keys.begin(), keys.end(), savkey(n)) != keys.end();
  };
  if (!in(taken, name)) return name;
  for (int d = 2;; ++d) {
    std::string suffix = std::to_string(d);
    std::string base = name;
    if (base.size() + suffix.size() > maxlen) base.resize(maxlen > suffix.size() ? maxlen - suffix.size() : 0);
    if (!in(taken, base + suffix) && !in(avoid, base + suffix)) return base + suffix;
  }
}

}  // namespace

void makesavnames(std::vector<SavVariable>& vars) {
  std::vector<std::string> shorts, given, shown;
  for (const SavVariable& v : vars)
    if (v.type != -1) {
      shorts.push_back(savkey(v.name));
      given.push_back(savkey(v.longname.empty() ? v.name : validsavname(v.longname, 64)));
    }
  for (SavVariable& v : vars) {
    if (v.type == -1) continue;
    if (!v.longname.empty()) v.longname = freshsavname(validsavname(v.longname, 64), 64, shown, given);
    // A reader gives the long names in turn, so a short name that an earlier variable shows
    // would be met twice: the later variable takes another.
    std::vector<std::string> taken = shown;
    if (!v.longname.empty()) taken.push_back(savkey(v.longname));
    if (std::find(shown.begin(), shown.end(), savkey(v.name)) != shown.end()) {
      taken.insert(taken.end(), shorts.begin(), shorts.end());
      v.name = freshsavname(v.name, 8, taken, given);
      shorts.push_back(savkey(v.name));
    }
    shown.push_back(savkey(v.longname.empty() ? v.name : v.longname));
  }
}

void writesavdict(FILE* fp, const char* product, double version, int32_t ncases,
                  const std::vector<SavVariable>& vars, const std::tm& when) {
  std::string head = strfmt("$FL2@(#) SPSS DATA FILE from %s version %.2lf", product, version);
  putsavtext(fp, head, 64);
  put_i32(fp, 2);                                   // layout code
  put_i32(fp, static_cast<int32_t>(vars.size()));   // case size in value slots
  put_i32(fp, 0);                                   // no compression
  put_i32(fp, 0);                                   // no weight variable
  put_i32(fp, ncases);
  put_f64(fp, 100.0);                               // compression bias
  int mon = when.tm_mon >= 0 && when.tm_mon < 12 ? when.tm_mon : 0;
  putsavtext(fp, strfmt("%2d %3s %02d", when.tm_mday, monthabbrev[mon], (when.tm_year + 1900) % 100), 9);
  putsavtext(fp, strfmt("%2d:%2d:%2d", when.tm_hour, when.tm_min, when.tm_sec), 8);
  putsavtext(fp, "", 67);                           // file label and padding
  for (const SavVariable& v : vars) {
    bool cont = v.type == -1;
    bool miss = v.declaremissing && v.type == 0;
    put_i32(fp, 2);
    put_i32(fp, v.type);
    put_i32(fp, 0);
    put_i32(fp, miss ? 1 : 0);
    put_i32(fp, cont ? 0 : v.format);
    put_i32(fp, cont ? 0 : v.format);
    putsavtext(fp, cont ? std::string() : v.name, 8);
    if (miss) put_f64(fp, std::isnan(v.missingvalue) ? missingval : v.missingvalue);
  }
  std::string text;
  for (const SavVariable& v : vars) {
    if (v.longname.empty() || v.type == -1) continue;
    if (!text.empty()) text += '\t';
    text += v.name + "=" + v.longname;
  }
  if (!text.empty()) {
    put_i32(fp, 7);
    put_i32(fp, 13);
    put_i32(fp, 1);
    put_i32(fp, static_cast<int32_t>(text.size()));
    put_bytes(fp, text.data(), text.size());
  }
  put_i32(fp, 999);
  put_i32(fp, 0);
}

const double dtamissing = std::ldexp(1.0, 1023);

void putdtatext(FILE* fp, const std::string& text, size_t width) {
  std::string s = text.substr(0, std::min(text.size(), width));
  s.resize(width, '\0');
  put_bytes(fp, s.data(), width);
}

namespace {
// Release 108 codes its types as letters and a string of length n as 0x7f + n; its expansion
// fields have a 2-byte length.
unsigned char dtatype108(unsigned char t) {
  if (t == kDtaDouble) return 'd';
  if (t == kDtaLong) return 'l';
  return static_cast<unsigned char>(0x7f + t);
}
}  // namespace

void writedtadict(FILE* fp, int release, int32_t nobs, const std::vector<DtaVariable>& vars) {
  size_t namelen = release >= 110 ? 33 : 9;
  size_t J = vars.size();
  unsigned char head[4] = {static_cast<unsigned char>(release), 2, 1, 0};
  put_bytes(fp, head, 4);
  unsigned char nv[2] = {static_cast<unsigned char>(J & 0xff), static_cast<unsigned char>((J >> 8) & 0xff)};
  put_bytes(fp, nv, 2);
  put_i32(fp, nobs);
  putdtatext(fp, "", 81);  // data label
  putdtatext(fp, "", 18);  // time stamp
  for (const DtaVariable& v : vars) {
    unsigned char t = release >= 111 ? v.type : dtatype108(v.type);
    put_bytes(fp, &t, 1);
  }
  for (const DtaVariable& v : vars) putdtatext(fp, v.name, namelen);
  putdtatext(fp, "", 2 * (J + 1));  // sort list
  for (const DtaVariable& v : vars) putdtatext(fp, v.format, 12);
  putdtatext(fp, "", J * namelen);  // value-label names
  putdtatext(fp, "", J * 81);       // variable labels
  putdtatext(fp, "", release >= 110 ? 5 : 3);  // end of the expansion fields (type, length)
}

int valuegroups(int n) { return n <= 0 ? 0 : (n + 6) / 7; }

int groupcount(int n, int g) { return std::min(7, n - 7 * g); }

std::string systatgroups(int n) {
  std::string s;
  for (int g = 0; g < valuegroups(n); ++g) {
    if (g) s += "/";
    s += strfmt("%2ld*#11", static_cast<long>(groupcount(n, g)));
  }
  return s;
}

std::string sasgroups(int n, int& line, const char* width) {
  std::string s;
  for (int g = 0; g < valuegroups(n); ++g)
    s += strfmt("#%d %2ld*%s ", line++, static_cast<long>(groupcount(n, g)), width);
  return s;
}

void putgroupedvalues(FILE* fp, int n, const double* v, const char* fmt) {
  for (int i = 0; i < n; ++i) {
    std::fprintf(fp, fmt, v[i]);
    if (i == n - 1 || (i + 1) % 7 == 0) std::fputs("\n", fp);
  }
}

std::vector<std::string> uniquenames(const std::vector<std::string>& names, size_t maxlen) {
  auto key = [](const std::string& s) {
    std::string k;
    for (char c : s)
      if (c != ' ') k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
  };
  std::vector<std::string> out;
  std::vector<std::string> keys;
  auto taken = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); };
  for (const std::string& n : names) {
    std::string name = n;
    if (taken(key(name))) {
      for (int d = 2;; ++d) {
        std::string suffix = std::to_string(d);
        std::string base = n;
        while (!base.empty() && base.back() == ' ') base.pop_back();
        if (base.size() + suffix.size() > maxlen) base.resize(maxlen > suffix.size() ? maxlen - suffix.size() : 0);
        std::string cand = base + suffix;
        if (!taken(key(cand)) && std::find(names.begin(), names.end(), cand) == names.end()) {
          name = cand;
          break;
        }
      }
    }
    keys.push_back(key(name));
    out.push_back(name);
  }
  return out;
}

}  // namespace veq
