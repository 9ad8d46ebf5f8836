#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/io/names.h"
#include "tests/support/testsupport.h"

namespace {

std::string slotstr(const char* s) { return std::string(s, 12); }

struct NormCase {
  const char* raw;  // up to 12 bytes, may hold embedded zeros (given with rawlen)
  size_t rawlen;
  int len;
  const char* expect;  // 12 characters
};

TEST(Names, NormnameTable) {
  const NormCase cases[] = {
      {"ab", 2, 8, "      AB    "},
      {"intrcpt1", 8, 8, "INTRCPT1    "},
      {"17", 2, 12, "          17"},
      {"            ", 12, 8, "            "},
      {"AB\0CD", 5, 8, "   AB CD    "},
      {"ses", 3, 8, "     SES    "},
      {"longername12", 12, 8, "LONGERNA    "},
      {"x$", 2, 9, "       X$   "},
      // Every place used, text at both ends, zeros and blanks between, the shortest length.
      {"ABCDEFGHIJKL", 12, 12, "ABCDEFGHIJKL"},
      {"1", 1, 12, "           1"},
      {"     1", 6, 12, "           1"},
      {"A B", 3, 12, "         A B"},
      {"AB\0\0\0\0\0\0\0\0\0C", 12, 12, "AB         C"},
      {"\0\0\0\0\0\0\0\0\0\0\0\0", 12, 12, "            "},
      {"Q7", 2, 1, "Q           "},
      {"ABCDEFGHIjkl", 12, 8, "ABCDEFGH    "},
      {"ABCDEFGH1234", 12, 8, "ABCDEFGH    "},
      {"ab 12 CD", 8, 12, "    AB 12 CD"},
  };
  for (const auto& c : cases) {
    veq::VarName13 n{};
    std::memset(n.c, 0, 13);
    std::memcpy(n.c, c.raw, c.rawlen);
    veq::normname(c.len, n.c);
    EXPECT_EQ(slotstr(n.c), c.expect) << c.raw;
    EXPECT_EQ(n.c[12], '\0');
  }
}

TEST(Names, LeftnameUndoesJustification) {
  veq::VarName13 n = veq::makename("ab");
  veq::leftname(n.c);
  EXPECT_STREQ(n.c, "AB");
  veq::VarName13 b = veq::blankname;
  veq::leftname(b.c);
  EXPECT_EQ(slotstr(b.c), "            ");
  EXPECT_EQ(veq::leftnamestr(veq::makename("intrcpt1")), "INTRCPT1");
}

TEST(Names, CutnameAndChopblanks) {
  char s[] = "   ses  rest";
  EXPECT_STREQ(veq::cutname(s), "ses");
  char t[] = "abc   ";
  veq::chopblanks(t + 6, t);
  EXPECT_STREQ(t, "abc");
  char allblank[] = "   ";
  veq::chopblanks(allblank + 3, allblank);
  EXPECT_STREQ(allblank, "");
}

TEST(Names, FindnameComparesEightCharactersIgnoringCase) {
  veq::VarName13 list[] = {veq::makename("INTRCPT1"), veq::makename("SES"), veq::makename("MINORITY")};
  veq::VarName13 q = veq::rawname("ses");
  EXPECT_EQ(veq::findname(q, list, 2), 1);
  veq::VarName13 longq = veq::rawname("minority9");  // cut to 8 significant characters
  EXPECT_EQ(veq::findname(longq, list, 2), 2);
  veq::VarName13 none = veq::rawname("female");
  EXPECT_EQ(veq::findname(none, list, 2), -1);
  veq::VarName13 q2 = veq::rawname("minority");
  EXPECT_EQ(veq::findname(q2, list, 1), -1);  // last is inclusive: slot 2 is outside 0..1
}

TEST(Names, FindidNumericAndCharacter) {
  veq::l2idlist.clear();
  veq::l2idlist.numeric = true;
  veq::l2idlist.nums = {1224, 1288, 1224};
  EXPECT_EQ(veq::findid(3, "", 1224), 0);
  EXPECT_EQ(veq::findid(3, "", 1288), 1);
  EXPECT_EQ(veq::findid(1, "", 1288), -1);
  veq::l2idlist.clear();
  veq::l2idlist.numeric = false;
  veq::l2idlist.names = {veq::makename("a1", 12), veq::makename("B2", 12)};
  veq::VarName13 q = veq::makename("b2", 12);
  EXPECT_EQ(veq::findid(2, q.c, 0), 1);
  veq::VarName13 r = veq::makename("c3", 12);
  EXPECT_EQ(veq::findid(2, r.c, 0), -1);
  veq::l2idlist.clear();
}

}  // namespace

namespace {

// normname by its rules, one place at a time: the first len places upper-cased (a zero a blank),
// blanks beyond, the text moved right until its last character stands at place len - 1.
std::string normbyrule(const char* raw, int len) {
  std::string s(12, ' ');
  for (int i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    s[static_cast<size_t>(i)] = c == '\0' ? ' ' : static_cast<char>(std::toupper(c));
  }
  const size_t last = s.find_last_not_of(' ');
  if (last == std::string::npos) return s;
  const size_t shift = static_cast<size_t>(len) - 1 - last;
  return std::string(shift, ' ') + s.substr(0, 12 - shift);
}

// Random slots of capitals, small letters, digits, blanks, zeros, signs and a byte beyond ASCII,
// at every length: the rules' result, and the thirteenth place a zero.
TEST(Names, NormnameFollowsItsRulesOnRandomSlots) {
  const char alphabet[] = "AZaz09  \0\0$-.";
  veqtest::XorShift next{0x2545F4914F6CDD1Dull};
  for (int i = 0; i < 50000; ++i) {
    char raw[13];
    const uint64_t r = next();
    for (int k = 0; k < 12; ++k) raw[k] = alphabet[(r >> (5 * k)) % (sizeof alphabet - 1)];
    if (r % 64 == 0) raw[r / 64 % 12] = static_cast<char>(0xE9);
    raw[12] = 'x';
    const int len = static_cast<int>(next() % 12) + 1;
    const std::string want = normbyrule(raw, len);
    veq::normname(len, raw);
    ASSERT_EQ(slotstr(raw), want) << "len " << len;
    ASSERT_EQ(raw[12], '\0');
  }
}

// A field's places normalised as normname(12, ...) does the blank slot that holds them, for
// every width (the short copies change at 4 and 8 places) and for fields the locale must see.
TEST(Names, NormnameOfAFieldAsOfItsSlot) {
  const char alphabet[] = "AZaz09  \0$-.";
  veqtest::XorShift next{0x9E3779B97F4A7C15ull};
  for (int i = 0; i < 20000; ++i) {
    const size_t n = static_cast<size_t>(i % 13);
    char field[16];
    const uint64_t r = next();
    for (size_t k = 0; k < 16; ++k) field[k] = alphabet[(r >> (5 * (k % 12))) % (sizeof alphabet - 1)];
    if (r % 32 == 0 && n > 0) field[r / 32 % n] = static_cast<char>(0xE9);
    char want[13];
    std::memset(want, ' ', 12);
    std::memcpy(want, field, n);
    want[12] = '\0';
    veq::normname(12, want);
    char got[13];
    std::memset(got, 'x', 13);
    // The places alone in a block of their size: a read beyond them shows under the sanitizer.
    const std::unique_ptr<char[]> exact(new char[n]);
    std::memcpy(exact.get(), field, n);
    veq::normnamefield(exact.get(), n, got);
    ASSERT_EQ(slotstr(got), slotstr(want)) << "width " << n;
    ASSERT_EQ(got[12], '\0');
  }
}

}  // namespace
