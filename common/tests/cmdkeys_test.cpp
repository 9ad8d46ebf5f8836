// The eight programs' command-file keyword tables: every entry can be reached by a line, each
// keyword is named once, the first n characters of a word are what a line is matched on, and
// the write order of a table that a writer follows is a strict order.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/cmdfile/cmdkeys.h"

namespace {

using veq::CmdKey;
using veq::CmdKeyword;
using veq::CmdWhen;
using veq::ProgramId;

constexpr ProgramId kAll[] = {ProgramId::veq2, ProgramId::veq3,  ProgramId::nokt, ProgramId::nokt2,
                              ProgramId::zuk2, ProgramId::zuk3,  ProgramId::veq4, ProgramId::veqzuk};

std::string name(ProgramId p) { return veq::programspec(p).executable; }

// An earlier entry that takes every line a later one is written for, kept because the readers
// behave so: the later entry is never reached.
struct Shadow {
  ProgramId p;
  const char* earlier;
  const char* later;
};
const std::vector<Shadow> kKnownShadows = {};

// A keyword that two entries of one table name: older spellings read like the new one.
struct Alias {
  ProgramId p;
  CmdKey key;
};
const std::vector<Alias> kKnownAliases = {};

bool knownshadow(ProgramId p, const char* earlier, const char* later) {
  return std::any_of(kKnownShadows.begin(), kKnownShadows.end(), [&](const Shadow& s) {
    return s.p == p && std::strcmp(s.earlier, earlier) == 0 && std::strcmp(s.later, later) == 0;
  });
}

bool knownalias(ProgramId p, CmdKey key) {
  return std::any_of(kKnownAliases.begin(), kKnownAliases.end(),
                     [&](const Alias& a) { return a.p == p && a.key == key; });
}

// entry i of table starts every line that entry j is written for.
bool takes(const CmdKeyword& i, const CmdKeyword& j) {
  return std::strlen(j.word) >= static_cast<size_t>(i.n) && strncasecmp(i.word, j.word, static_cast<size_t>(i.n)) == 0;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(CmdKeys, EveryProgramHasItsTable) {
  for (ProgramId p : kAll) {
    SCOPED_TRACE(name(p));
    const auto table = veq::cmdkeys(p);
    EXPECT_FALSE(table.empty());
    for (const CmdKeyword& e : table) EXPECT_NE(e.key, CmdKey::none) << e.word;
  }
  EXPECT_TRUE(veq::cmdkeys(ProgramId::none).empty());
}

TEST(CmdKeys, NoEntryIsShadowedByAnEarlierOne) {
  for (ProgramId p : kAll) {
    const auto table = veq::cmdkeys(p);
    for (size_t j = 0; j < table.size(); ++j)
      for (size_t i = 0; i < j; ++i)
        if (takes(table[i], table[j]))
          EXPECT_TRUE(knownshadow(p, table[i].word, table[j].word))
              << name(p) << ": " << table[i].word << " (entry " << i << ") takes every line of " << table[j].word
              << " (entry " << j << ")";
  }
}

TEST(CmdKeys, EachKeywordOnceButKnownAliases) {
  for (ProgramId p : kAll) {
    std::set<CmdKey> seen;
    for (const CmdKeyword& e : veq::cmdkeys(p))
      if (!seen.insert(e.key).second)
        EXPECT_TRUE(knownalias(p, e.key)) << name(p) << ": " << e.word << " names a keyword named before";
  }
}

// A line is matched on the word's first n characters, in any case: those with anything after
// them reach the entry, one character fewer does not, and the value starts where the table says.
TEST(CmdKeys, TheFirstNCharactersAreMatched) {
  for (ProgramId p : kAll) {
    const auto table = veq::cmdkeys(p);
    for (size_t j = 0; j < table.size(); ++j) {
      const CmdKeyword& e = table[j];
      SCOPED_TRACE(name(p) + ": " + e.word);
      const size_t n = static_cast<size_t>(e.n);
      ASSERT_GT(e.n, 0);
      ASSERT_LE(n, std::strlen(e.word));
      EXPECT_GE(e.valueat, e.n);
      bool shadowed = false;
      for (size_t i = 0; i < j; ++i) shadowed = shadowed || takes(table[i], e);
      if (shadowed) continue;
      const std::string head = std::string(e.word).substr(0, n);
      for (const std::string& line : {std::string(e.word) + "1", head + "~", lower(std::string(e.word)) + "1"})
        EXPECT_EQ(veq::matchcmdkey(line, table), &e) << line;
      const veq::CmdKeyword* shorter = veq::matchcmdkey(head.substr(0, n - 1), table);
      EXPECT_NE(shorter, &e) << head.substr(0, n - 1);
      EXPECT_EQ(veq::keywordvalue(std::string(e.word).substr(0, static_cast<size_t>(e.valueat)) + "VALUE", e), "VALUE");
    }
  }
}

// A writer puts the lines in the order of writeorder: every entry it writes has its own place;
// entries it never writes have none. Tables whose writer is not yet described (every entry
// never) are passed over.
TEST(CmdKeys, WrittenEntriesHaveDistinctPlaces) {
  for (ProgramId p : kAll) {
    const auto table = veq::cmdkeys(p);
    const bool described =
        std::any_of(table.begin(), table.end(), [](const CmdKeyword& e) { return e.write != CmdWhen::never; });
    if (!described) continue;
    std::set<int> places;
    for (const CmdKeyword& e : table) {
      SCOPED_TRACE(name(p) + ": " + e.word);
      if (e.write == CmdWhen::never) {
        EXPECT_EQ(e.writeorder, 0);
        continue;
      }
      EXPECT_GT(e.writeorder, 0);
      EXPECT_TRUE(places.insert(e.writeorder).second) << "place " << e.writeorder << " taken twice";
    }
  }
}

TEST(CmdKeys, WordsAndTheLinesOfAWrittenFile) {
  EXPECT_STREQ(veq::cmdword(ProgramId::veq3, CmdKey::lvrbeta), "LVR-BETA:");
  EXPECT_EQ(veq::findcmdkey(ProgramId::veq3, CmdKey::lvr), nullptr);
  const CmdKeyword& agq = *veq::findcmdkey(ProgramId::veq2, CmdKey::agq);
  EXPECT_EQ(veq::cmdkeyline(agq, "y,10,7"), "AGQ:y,10,7");
  EXPECT_EQ(veq::cmdkeyline(agq, "y,10,7", veq::CmdCase::lower), "agq:y,10,7");
}

// The lines that only a model line reads close the table; a line of the file is matched against
// the entries before them.
TEST(CmdKeys, LevelLinesAreLeftToTheirModelLine) {
  for (ProgramId p : {ProgramId::veq2, ProgramId::veq3}) {
    SCOPED_TRACE(name(p));
    const auto table = veq::cmdkeys(p);
    const auto lines = veq::cmdkeysbefore(table, CmdKey::level2);
    ASSERT_LT(lines.size(), table.size());
    EXPECT_EQ(veq::matchcmdkey("LEVEL2:INTRCPT1=INTRCPT2", lines), nullptr);
    EXPECT_EQ(veq::matchcmdkey("LEVEL2:INTRCPT1=INTRCPT2", table)->key, CmdKey::level2);
    ASSERT_NE(veq::matchcmdkey("LEVEL1:Y=INTRCPT1", lines), nullptr);
    EXPECT_EQ(veq::matchcmdkey("LEVEL1:Y=INTRCPT1", lines)->key, CmdKey::level1);
    for (size_t k = lines.size(); k < table.size(); ++k)
      EXPECT_TRUE(table[k].key == CmdKey::level2 || table[k].key == CmdKey::level3) << table[k].word;
  }
  // A table without the key is matched whole.
  const auto nokt = veq::cmdkeys(ProgramId::nokt);
  EXPECT_EQ(veq::cmdkeysbefore(nokt, CmdKey::level3).size(), nokt.size());
}

}  // namespace
