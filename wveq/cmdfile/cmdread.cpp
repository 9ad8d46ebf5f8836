/*
 * Turns the text of a command file into the model tree, the run settings and the paths.
 * readcmdfile clears the old state, loads the text, lets the header pick the data file, reads that
 * file's variable lists and hands each further line to keywordline, which offers it to the keyword
 * groups in turn. A level-1 line pulls the section lines of its terms from the same stream, depth
 * first, so the sections must follow the order of the terms. Results go to shared globals; a 0
 * from a reading function ends the reading, and a failed reading resets the model.
 */
#include "wveq/cmdfile/cmdread.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "wveq/cmdfile/cmdwords.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/family.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

// The number that the messages give for the current line. nextline raises it unless told not to;
// the header is read uncounted, and a recognised header line then sets it to 1.
int cmdline = 0;

namespace {

using veq::CmdKey;
using veq::CmdKeyword;

constexpr const char* kProblem = "Problem at line %d in the command file\n";
constexpr const char* kMsgNoRemove = "You cannot remove everything!";
constexpr const char* kMsgNotFound = "Bother said Pooh. Can''t find variable to remove.";

// The text ends with a line feed, so the detail that callers append stands on its own line.
std::string problem() {
  char b[96];
  std::snprintf(b, sizeof b, kProblem, cmdline);
  return b;
}

// Case is ignored, and a string shorter than n never matches, so after a match the first n
// characters of s can be cut off or indexed.
bool startswith(const std::string& s, const char* word, size_t n) {
  return s.size() >= n && strncasecmp(s.c_str(), word, n) == 0;
}
bool startswith(const std::string& s, const char* word) { return startswith(s, word, std::strlen(word)); }
bool upperis(const std::string& s, char c) { return !s.empty() && std::toupper(static_cast<unsigned char>(s[0])) == c; }

// The result has at least one item, so callers read item 0 without a test. Empty items are kept:
// "A,,B" gives "A", "" and "B", and an empty string gives one empty item.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t e = s.find(sep, at);
    out.push_back(s.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) return out;
    at = e + 1;
  }
}

// A name as the keyword values and model lines give it: leading blanks dropped, cut at the first
// blank, at most 12 characters.
std::string cleanname(const std::string& s) {
  size_t a = 0;
  while (a < s.size() && (s[a] == ' ' || s[a] == '\t')) ++a;
  size_t e = a;
  while (e < s.size() && s[e] != ' ' && s[e] != '\t') ++e;
  // The cut keeps a longer word comparable with others cut in the same way: "  MATHACHIEVEMENT x"
  // gives "MATHACHIEVEM".
  return s.substr(a, std::min<size_t>(e - a, 12));
}

// The index of name in the list of level slot level (0..nvar, and the level-1 thresholds of an
// ordinal model), or -1.
int lookup(int level, const std::string& name) {
  // Callers rely on the range of the result. A caller that needs a real variable also refuses 0,
  // the intercept, and anything above nvar; one that only tests for a negative index accepts both.
  if (level < 0 || level >= mtype.nlevels || name.empty()) return -1;
  const LevelVarList& s = mdm.levels[static_cast<size_t>(level)];
  return findvar(s.nvar, s.varnames, name.c_str());
}

// A term token: its name and centering code (' ' when none).
struct Token {
  std::string name;
  // Upper case, so that centeringof can compare it directly.
  char code = ' ';
  bool random = true;  // the "(FIXED)" / "(RANDOM)" suffix of the cross-classified lines
  std::string raw;
};
// The code is taken off the end before the suffix is looked for, so it has to come last:
// "SES(FIXED),2" gives the name SES, the code '2' and random false. Without suffix the bracket
// stays in the name.
Token parsetoken(const std::string& raw, bool suffix) {
  Token t;
  t.raw = raw;
  std::string s = raw;
  if (s.size() >= 2 && s[s.size() - 2] == ',') {
    t.code = static_cast<char>(std::toupper(static_cast<unsigned char>(s.back())));
    s.erase(s.size() - 2);
  }
  if (suffix) {
    const size_t p = s.find('(');
    if (p != std::string::npos) {
      // Any text other than FIXED after the bracket leaves the term random, as does a missing
      // bracket.
      t.random = strncasecmp(s.c_str() + p + 1, "FIXED", 5) != 0;
      s.erase(p);
    }
  }
  t.name = cleanname(s);
  return t;
}

// Random-effect records share the code 999. insertterm sorts by code, so they stay behind the
// variables as long as the variables' codes are lower.
bool iserror(const ModelTerm* r) { return r->varcode == 999; }

// The centering of a code on a line of tier: 1 level-1, 2 level-2, 3 level-3, 4 level-4, 5 a
// row or column term, 6 a cluster term; -1 when the code is refused.
int centeringof(int tier, char code) {
  if (code == ' ') return 0;
  const int t = mtype.modeltype;
  if (t == kVeq4) {
    // Here the digit depends on the tier: '2' on a level-1 line and '3' on a level-2 line both
    // give 1. Tier 4 has no digit, which leaves 'G' as its one accepted code.
    static constexpr char kGroup[5] = {0, '2', '3', '4', 0};
    if (tier >= 1 && tier <= 4 && code == kGroup[tier]) return 1;
    return code == 'G' && tier >= 1 && tier <= 4 ? 2 : -1;
  }
  if (tier == 1 || tier == 2) {
    if (code == '1') return 1;
    if (code == '2') return 2;
    if (code == 'D' && tier == 1 && t == kZuk2) return 3;
    return -1;
  }
  // Tiers 3 to 6 accept the code '2' alone.
  return code == '2' ? 2 : -1;
}

// --- The tree operations the reader builds the model with -----------------------------------

void link(ModelTerm* a, ModelTerm* b) {
  // A null b ends the chain after a. The former neighbours of a and b keep their pointers, so a
  // caller that splices has to save them first, as insertterm does.
  a->next = b;
  if (b) b->prev = a;
}

void newexplore(ModelTerm* t, int level) {
  // One mark per variable of the list, with the intercept at index 0. 255 marks what is already in
  // the equation, 1 what checkvarname takes from the list after a "/", and 0 neither.
  t->explore.assign(static_cast<size_t>(mdm.levels[static_cast<size_t>(level)].nvar) + 1, 0);
  t->explore[0] = 255;
}

// The pointer leads into the vector and must not be kept across a change of its size. An index out
// of range, such as a threshold above the list, gives null, which callers test.
LabelItem* label(int level, int idx) {
  auto& items = mdm.levels[static_cast<size_t>(level)].labelitems;
  return idx >= 0 && idx < static_cast<int>(items.size()) ? &items[static_cast<size_t>(idx)] : nullptr;
}

// A new record for variable idx of list level, put into the chain of head in varcode order; null
// when the chain already holds the code (or the pool is exhausted, after its message).
ModelTerm* insertterm(ModelTerm* head, int code, int level, int idx, int centering) {
  // The search stops at the last record with a smaller code: 102 put into 0, 101, 103, 999 goes
  // behind 101. The head itself must have a smaller code, so an intercept with code 0 cannot be
  // added to an equation that it already heads.
  ModelTerm* a = head;
  while (a->next && a->next->varcode < code) a = a->next;
  if (a->varcode >= code || (a->next && a->next->varcode == code)) return nullptr;
  ModelTerm* n = newterm();
  if (!n) return nullptr;
  // The record points at the name held in the variable list and owns no copy, so the list must
  // stay in place while the model is used.
  n->text = mdm.levels[static_cast<size_t>(level)].varnames[static_cast<size_t>(idx)].c;
  n->textlen = idx == 0 ? 0 : static_cast<int>(std::strlen(n->text));
  n->font = fontnormal;
  n->varcode = code;
  n->level = level;
  n->centering = idx == 0 ? 0 : centering;
  n->random = 0;
  n->interaction = 0;
  n->colindex = 0;
  n->coltext = nullptr;
  n->explore.clear();
  n->plus = 1;
  n->sub.fill(nullptr);
  // The successor is saved before link overwrites a->next.
  ModelTerm* b = a->next;
  link(a, n);
  n->next = b;
  if (b) b->prev = n;
  // Role 1 marks the variable as used in the model; nonlin refuses such a variable as the count
  // variable, and plausvals demands it of its first variable.
  if (LabelItem* it = label(level, idx)) it->role = 1;
  return n;
}

// Switches the first random-effect record of the chain showing sym.
void setrandom(ModelTerm* head, int sym, int on) {
  // Stops at the first match and does nothing when the chain has no record with this symbol.
  for (ModelTerm* r = head; r; r = r->next)
    if (iserror(r) && r->symbol == sym) {
      r->random = on;
      return;
    }
}

// Removes the intercept that heads the equation in *slot, as the model editor does: only when the
// equation keeps something (crossrule: the row-and-column rule of the cross-classified families).
void removeintercept(ModelTerm** slot, bool crossrule) {
  ModelTerm* h = *slot;
  if (!h || iserror(h) || h->varcode != 0) {
    showmsg(kMsgNotFound);
    return;
  }
  ModelTerm* n1 = h->next;
  bool keeps;
  if (crossrule) {
    ModelTerm* n2 = n1 ? n1->next : nullptr;
    // The crossrule needs two records after the intercept: either the first is a term or a
    // switched-on random effect, or the second is a switched-on random effect. For an intercept
    // followed by a row effect that is off and a column effect that is on, the equation therefore
    // still keeps something.
    keeps = n1 && n2 && (!iserror(n1) || n1->random || (iserror(n2) && n2->random));
  } else {
    // A lone random-effect record that is switched off would show nothing, so it does not count as
    // something kept.
    keeps = n1 && (!iserror(n1) || n1->random);
  }
  if (!keeps) {
    showmsg(kMsgNoRemove);
    return;
  }
  // The successor becomes the head of the equation, with nothing before it to add to, so its plus
  // sign goes. The slot is moved on before the old head is cleared, so it never refers to a
  // cleared record.
  n1->prev = nullptr;
  n1->plus = 0;
  *slot = n1;
  // The equation below the intercept is freed first, while the record still holds the pointer to
  // it.
  if (h->sub[0]) freechain2(h->sub[0]);
  h->sub[0] = nullptr;
  h->next = nullptr;
  h->explore.clear();
  clearterm(h);
}

// One keyword line, the entry of the table it matched and the readings of its value, which starts
// where the entry says.
struct KeyLine {
  // Both members are references, so a KeyLine may live no longer than the line and the table entry
  // it was made from.
  const std::string& line;
  const CmdKeyword& e;
  CmdKey key() const { return e.key; }
  // The start is limited to the length of the line because substr throws beyond it; a line that
  // ends early gives an empty value.
  std::string value() const { return line.substr(std::min(static_cast<size_t>(e.valueat), line.size())); }
  bool yes() const { return upperis(value(), 'Y'); }
  // Reading stops at the first character that is no digit: "50,N" gives 50, and text without a
  // leading number gives 0.
  int number() const { return std::atoi(value().c_str()); }
  double real() const { return std::atof(value().c_str()); }
};

// --- The reader ------------------------------------------------------------------------------

class Reader {
 public:
  std::string data;
  // Offset in data of the next unread character. The keyword loop and the section readers share
  // it, which is how a level-1 line consumes the lines below it.
  size_t pos = 0;
  // Set when a level-1 line and its sections have been read without failure. Keywords that refer
  // to the finished model test it.
  bool level1read = false;
  // Set once a section of the third tier has been read; a model of three or more levels is not
  // complete before that.
  bool thirdtier = false;
  // The first level-1 line lacks INTRCPT1. The record stays in the tree until the last line is
  // read, because level1 starts its walk there for each category.
  bool nointercept1 = false;
  // An MLF line was read; without one the end steps put mlf back to 0 where the program offers the
  // choice.
  bool mlfread = false;
  bool graphread = false;
  bool remodelread = false;
  // Starts at -1 because it is raised before use: the first level-1 line becomes category 0.
  int level1count = -1;
  // Not owned, and needed before the first level-1 line, since newmodel measures the outcome's
  // name with it.
  const TextMeasurer* measure = nullptr;

  // 1 with the next line in s; 0 at the end of the file or at a line without a line feed within
  // the line limit. A last line without a line feed is read.
  int nextline(std::string& s, bool count = true) {
    if (pos >= data.size()) return 0;
    const size_t nl = data.find('\n', pos);
    const size_t end = nl == std::string::npos ? data.size() : nl;
    // The limit is tested before pos moves, so a line that is too long stays the next line and
    // further calls return 0 as well.
    if (end - pos > kMaxLineChars) return 0;
    s = data.substr(pos, end - pos);
    // The carriage return of a CR LF line ending would otherwise become part of the last name or
    // value.
    if (!s.empty() && s.back() == '\r') s.pop_back();
    pos = nl == std::string::npos ? data.size() : nl + 1;
    if (count) ++cmdline;
    return 1;
  }

  int header(const MdmChooser& choose, const std::string& path);
  int keywordline(const std::string& line);
  int level1(const std::string& line, int category, size_t at);
  bool sectionline(CmdKey key, const std::string& expected, std::string& rhs);
  using AddTerm = std::function<ModelTerm*(int idx, int centering, const Token& tk)>;
  using LowerSection = std::function<int(const std::string& name, ModelTerm* r)>;
  int readsection(const struct SectionKind& k, const std::string& name, ModelTerm** slot, const AddTerm& add,
                  const LowerSection& lower, std::string* list);
  ModelTerm* withlower(ModelTerm* r, void (*make)(ModelTerm*, int), int random);
  // A null record from add may just mean a duplicate, which is passed over. withlower sets this
  // flag when the pool has no record for the equation below, and readsection then gives up.
  bool newtermfailed = false;
  int readlevel2(const std::string& name, ModelTerm* term, int category, bool dry);
  int readlevel3(const std::string& name, ModelTerm* owner, bool dry);
  int readlevel4(const std::string& name, ModelTerm* owner, bool dry);
  int readrowcol(const std::string& name, ModelTerm** slot, bool dry);
  int readclus(const std::string& name, ModelTerm** slot, bool dry);
  int section(const std::string& name, ModelTerm* term, int category, bool dry);
  bool modelcomplete() const { return level1read && (mtype.nlevels < 3 || thirdtier); }
  int residual(const std::string& line, size_t keylen, int file, int first, int last);
  int weight(const std::string& value, int level, int& member);
  bool namelist(const std::string& list, int level, const std::function<void(int)>& each, const std::string& rest);
  int nonlin(const std::string& value, const std::string& line);
  int plausvals(const std::string& value);
  int lvr(const std::string& value);
  int constrain(const std::string& line);
  int hypothesis(const KeyLine& k);
  bool varpredlist(const std::string& list);
  int remodel(const std::string& value);
  std::optional<int> iterationkeys(const KeyLine& k);
  std::optional<int> methodkeys(const KeyLine& k);
  std::optional<int> datakeys(const KeyLine& k);
  std::optional<int> estimationkeys(const KeyLine& k);
  std::optional<int> modelkeys(const KeyLine& k);
  std::optional<int> hypothesiskeys(const KeyLine& k);
  std::optional<int> outputkeys(const KeyLine& k);
  std::optional<int> residualkeys(const KeyLine& k);
};

// Reads a section line: comment lines skipped, the keyword of key, a "=", the expected name before it.
bool Reader::sectionline(CmdKey key, const std::string& expected, std::string& rhs) {
  std::string s;
  do {
    // Only lines that begin with '#' are skipped here. An empty line between sections goes on to
    // the keyword test and is refused, unlike in the main loop.
    if (!nextline(s)) return false;
  } while (!s.empty() && s[0] == '#');
  const CmdKeyword& kw = *cmdentry(key);
  if (!startswith(s, kw.word, static_cast<size_t>(kw.n))) {
    showmsg(problem() + "Did not expect to find: " + s);
    return false;
  }
  const size_t eq = s.find('=');
  if (eq == std::string::npos) {
    cmderror("", errnocolon);
    return false;
  }
  const size_t at = static_cast<size_t>(kw.valueat);
  const std::string after = s.substr(at);
  const std::string named = cleanname(s.substr(at, eq - at));
  // The name in the line has been cut to 12 characters, so it is also compared with the expected
  // name cut in the same way; a longer expected name could not match otherwise.
  if (strcasecmp(named.c_str(), expected.c_str()) != 0 && strcasecmp(named.c_str(), cleanname(expected).c_str()) != 0) {
    showmsg(problem() + "Did not expect to find: " + after);
    return false;
  }
  rhs = s.substr(eq + 1);
  return true;
}

// The section under a term of the level-1 line.
int Reader::section(const std::string& name, ModelTerm* term, int category, bool dry) {
  // The level-1 terms hold one lower equation per category, hence the index into sub. In a dry
  // reading term is not touched in the row and column case.
  const int t = mtype.modeltype;
  // Rows and columns right above level 1 take the level-1 coefficients in their own line.
  if (rowslot(t) == 1) return readrowcol(name, dry ? nullptr : &term->sub[static_cast<size_t>(category)], dry);
  return readlevel2(name, term, category, dry);
}

// What differs between the section lines of one tier: the keyword, the intercept token, the
// random-effect token, the name list and centering codes of the terms, the "(FIXED)" suffixes of
// the cross-classified lines, and the "/" that ends the terms of the hierarchical lines.
struct SectionKind {
  CmdKey keyword;
  const char* intercept;  // compared on 8 characters
  // Compared on its full length, without regard to case. A variable whose name begins with this
  // word is therefore taken for the random effect.
  const char* randomword;
  int level;              // the name list of the terms
  int tier;               // the centering codes (centeringof)
  bool suffix;
  bool slash;
  int errslot;            // the random effect the line switches: roles.errsym[errslot]
};

// Reads the section line of kind k for the term called name into the equation held by *slot (null:
// the line is read and checked, nothing is added). add puts a term into the equation and gives its
// record (null: not added); lower reads the section under a term (its record, null when none was
// added; null function: the tier has none). list gets the text after "/".
int Reader::readsection(const SectionKind& k, const std::string& name, ModelTerm** slot, const AddTerm& add,
                        const LowerSection& lower, std::string* list) {
  std::string rhs;
  // This takes the next line from the stream, so readsection must be called exactly when the
  // section of name is due.
  if (!sectionline(k.keyword, name, rhs)) return 0;
  const size_t slash = k.slash ? rhs.find('/') : std::string::npos;
  if (slash != std::string::npos) {
    if (list) *list = rhs.substr(slash + 1);
    rhs.erase(slash);
  }
  // A dry reading still checks names and consumes the sections below, which keeps the stream in
  // step with the terms.
  const bool dry = slot == nullptr;
  const auto tokens = split(rhs, '+');
  // The intercept counts only as the first token. Anywhere else its name is looked up like a
  // variable and has the index 0.
  const bool intercept = startswith(cleanname(tokens[0]), k.intercept, 8);
  auto below = [&](const std::string& tname, ModelTerm* r) {
    if (!lower || lower(tname, r)) return 1;
    // The message comes on top of the one from the deeper section, so a failure far down is
    // reported once more by each section above it.
    showmsg(problem() + "Model incompletely specified: " + tname);
    return 0;
  };
  // The intercept is the head of the equation and already exists, so its section is read into
  // *slot without adding a record.
  if (intercept && !below(cleanname(tokens[0]), dry ? nullptr : *slot)) return 0;
  bool random = false;
  // For a level-2 line, "INTRCPT2+SES,2+RANDOM" passes over the intercept, adds SES with centering
  // 2 and turns the random effect on.
  for (size_t i = intercept ? 1 : 0; i < tokens.size(); ++i) {
    const Token tk = parsetoken(tokens[i], k.suffix);
    if (tk.name.empty()) continue;
    if (startswith(tk.name, k.randomword)) {
      random = true;
      continue;
    }
    const int idx = lookup(k.level, tk.name);
    if (idx < 0) {
      cmderror(tokens[i], errbadname);
      return 0;
    }
    const int c = centeringof(k.tier, tk.code);
    ModelTerm* r = nullptr;
    // A refused centering code warns and adds nothing, but r stays null and the term's section is
    // still read below. Leaving that out would make the next term meet a section that is not its
    // own.
    if (c < 0)
      cmderror(std::string(1, tk.code), errcentering);
    else if (!dry && !(r = add(idx, c, tk)) && newtermfailed)
      return 0;
    if (!below(tk.name, r)) return 0;
  }
  if (dry) return 1;
  // The absence of the word counts too: a line without it switches the random effect off.
  setrandom(*slot, roles.errsym[static_cast<size_t>(k.errslot)], random ? 1 : 0);
  // This has to wait until the terms are in. insertterm needs the intercept as the head to insert
  // behind, and removeintercept refuses while nothing else is left in the equation.
  if (!intercept) removeintercept(slot, false);
  return 1;
}

// The next tier of a term just added: its equation below (sub[0]), made by make.
ModelTerm* Reader::withlower(ModelTerm* r, void (*make)(ModelTerm*, int), int random) {
  // A null record from insertterm passes straight through, and a null make means that the tier has
  // no equation below.
  if (!r || !make) return r;
  r->sub[0] = newterm();
  if (!r->sub[0]) {
    newtermfailed = true;
    return nullptr;
  }
  make(r->sub[0], random);
  return r;
}

int Reader::readlevel2(const std::string& name, ModelTerm* term, int category, bool dry) {
  const int t = mtype.modeltype;
  const bool explore = typespec(t).explore;
  static constexpr SectionKind kLevel2{CmdKey::level2, "INTRCPT2", "RANDOM", 1, 2, false, true, 1};
  // Each category has its own level-2 equation under the same level-1 term.
  ModelTerm** slot = dry ? nullptr : &term->sub[static_cast<size_t>(category)];
  auto add = [&](int idx, int c, const Token&) {
    // In a cross-classified model variable 3 gets the code 103, in line with the 100 per level
    // that readrowcol uses; the intercept keeps 0. A hierarchical model uses the bare index.
    ModelTerm* r = insertterm(*slot, mtype.iscross && idx ? idx + 100 : idx, 1, idx, c);
    // The size test covers a term without marks, whose vector is empty.
    if (r && explore && idx < static_cast<int>(term->explore.size())) term->explore[static_cast<size_t>(idx)] = 255;
    if (r && explore && mtype.nlevels >= 3) newexplore(r, 2);
    return withlower(r, mtype.nlevels >= 3 ? addl2term : nullptr, 0);
  };
  LowerSection lower;
  if (mtype.nlevels >= 3)
    lower = [&](const std::string& tname, ModelTerm* r) {
      // What stands below depends on the family: rows and columns when they begin at slot 2, a
      // level-3 equation otherwise. A null r turns the call into a dry reading.
      const int ok = rowslot(t) == 2 ? readrowcol(tname, r ? &r->sub[0] : nullptr, r == nullptr) : readlevel3(tname, r, r == nullptr);
      if (ok) thirdtier = true;
      return ok;
    };
  std::string list;
  if (!readsection(kLevel2, name, slot, add, lower, &list)) return 0;
  if (!dry && explore && !list.empty()) {
    // checkvarname finds the owner of the marks in tree.curterm for kind 2, so it must be set
    // first. readcmdfile points it at the first term again when the reading succeeds.
    tree.curterm = term;
    checkvarname(list, 2, 1);
  }
  return 1;
}

int Reader::readlevel3(const std::string& name, ModelTerm* owner, bool dry) {
  const int t = mtype.modeltype;
  const bool explore = typespec(t).explore;
  // With four equations each level-3 term carries a level-4 equation of its own, made by addl3term
  // and filled by readlevel4.
  const bool level4 = equationsoftype(t) >= 4;
  static constexpr SectionKind kLevel3{CmdKey::level3, "INTRCPT3", "RANDOM", 2, 3, false, true, 2};
  ModelTerm** slot = dry ? nullptr : &owner->sub[0];
  auto add = [&](int idx, int c, const Token&) {
    ModelTerm* r = insertterm(*slot, idx, 2, idx, c);
    if (r && explore && idx < static_cast<int>(owner->explore.size())) owner->explore[static_cast<size_t>(idx)] = 255;
    return withlower(r, level4 ? addl3term : nullptr, 0);
  };
  LowerSection lower;
  if (level4) lower = [&](const std::string& tname, ModelTerm* r) { return readlevel4(tname, r, r == nullptr); };
  std::string list;
  if (!readsection(kLevel3, name, slot, add, lower, &list)) return 0;
  if (!dry && explore && !list.empty()) {
    // For kind 3 checkvarname takes the owner from tree.cureq2, which is lent for the call and
    // then put back.
    ModelTerm* keep = tree.cureq2;
    tree.cureq2 = owner;
    checkvarname(list, 3, 2);
    tree.cureq2 = keep;
  }
  return 1;
}

int Reader::readlevel4(const std::string& name, ModelTerm* owner, bool dry) {
  // A "/" and what follows are cut off and ignored.
  static constexpr SectionKind kLevel4{CmdKey::level4, "INTRCPT4", "RANDOM", 3, 4, false, true, 3};
  ModelTerm** slot = dry ? nullptr : &owner->sub[0];
  // The last tier: its terms get no equation below, and the empty function tells readsection that
  // no sections follow.
  auto add = [&](int idx, int c, const Token&) { return insertterm(*slot, idx, 3, idx, c); };
  return readsection(kLevel4, name, slot, add, {}, nullptr);
}

// Cuts word (7 characters, any case) off the end of s, with the "+" before it; true when it was there.
bool cutword(std::string& s, const char* word) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  // Trailing blanks are gone by now, so the word has to end the text: "SES+RANDOMB" becomes "SES".
  // A "+" is removed only when it stands directly before the word.
  if (s.size() < 7 || strncasecmp(s.c_str() + s.size() - 7, word, 7) != 0) return false;
  s.erase(s.size() - 7);
  if (!s.empty() && s.back() == '+') s.pop_back();
  return true;
}

int Reader::readrowcol(const std::string& name, ModelTerm** slot, bool dry) {
  const int t = mtype.modeltype;
  std::string rhs;
  if (!sectionline(CmdKey::rowcol, name, rhs)) return 0;
  // The full text is kept for a message, since the next two lines shorten rhs.
  const std::string whole = rhs;
  // cutword looks at the end only, so RANDOMB is found after RANDOMC has been cut. A line that has
  // both must give RANDOMB first and RANDOMC last.
  const bool colrandom = cutword(rhs, "RANDOMC");
  const bool rowrandom = cutword(rhs, "RANDOMB");
  // The rows' and the columns' lists, and their random effects, are those of their level slots.
  const int rowlist = rowslot(t);
  // The columns' list follows that of the rows: rows in slot 1 mean columns in slot 2. The random
  // effects use the same two numbers.
  const int collist = rowlist + 1;
  const bool clusters = hasclusters(t);
  if (!dry) {
    // Both effects are set from the words just cut, so a missing word switches its effect off.
    setrandom(*slot, roles.errsym[static_cast<size_t>(rowlist)], rowrandom);
    setrandom(*slot, roles.errsym[static_cast<size_t>(collist)], colrandom);
  }
  const bool theta = startswith(cleanname(rhs), "theta", 5);
  if (theta && clusters) {
    // theta is the head of the equation; its cluster section is the first in the file and goes
    // below that record.
    if (!readclus("theta", dry ? nullptr : &(*slot)->sub[0], dry)) {
      showmsg(problem() + "Model incompletely specified: " + whole.substr(whole.size() >= 7 ? whole.size() - 7 : 0));
      return 0;
    }
  }
  const auto tokens = split(rhs, '+');
  // Whether the last main term came from the columns' list. It selects the rule by which the
  // intercept may be removed at the end.
  bool lastcolumn = false;
  for (size_t i = theta ? 1 : 0; i < tokens.size(); ++i) {
    if (cleanname(tokens[i]).empty()) continue;
    ModelTerm* added = nullptr;
    const size_t star = tokens[i].find('*');
    if (star != std::string::npos) {
      const std::string rn = cleanname(tokens[i].substr(0, star));
      const std::string cn = cleanname(tokens[i].substr(star + 1));
      const int ri = lookup(rowlist, rn);
      const int ci = lookup(collist, cn);
      // Both factors have to be variables: an index of 0 or below, the intercept included, is
      // refused, as is any product in a family without interactions.
      if (!typespec(t).interactions || ri <= 0 || ci <= 0) {
        cmderror(tokens[i], errbadname);
        return 0;
      }
      if (!dry) {
        // The offset puts interactions behind the main effects. With the rows in slot 1, row
        // variable 3 gets 403 here, while a main effect from slot 1 or 2 gets 103 or 203.
        added = insertterm(*slot, ri + 400 * rowlist, rowlist, ri, 0);
        if (added) {
          added->interaction = 1;
          added->colindex = ci;
          added->coltext = mdm.levels[static_cast<size_t>(collist)].varnames[static_cast<size_t>(ci)].c;
        }
      }
      lastcolumn = false;
      // An interaction has no cluster section, so the next line is not touched.
      continue;
    }
    const Token tk = parsetoken(tokens[i], true);
    int level = rowlist;
    int idx = lookup(rowlist, tk.name);
    // The rows' list is searched first, so a name found in both lists is taken as a row variable.
    // The columns' list is tried when the rows do not know the name or have it as the intercept.
    if (idx <= 0) {
      const int ci = lookup(collist, tk.name);
      if (ci < 0 && idx < 0) {
        cmderror(tokens[i], errbadname);
        return 0;
      }
      if (ci >= 0) {
        idx = ci;
        level = collist;
      }
    }
    lastcolumn = level == collist;
    const int c = centeringof(5, tk.code);
    if (c < 0) {
      cmderror(std::string(1, tk.code), errcentering);
    } else if (!dry) {
      // Column variable 2 in slot 2 gets 202. The intercept gets 0, the code of the head, so
      // insertterm adds no second one.
      added = insertterm(*slot, idx ? idx + 100 * level : 0, level, idx, c);
      if (added) {
        // insertterm leaves the effect off; here it is on unless the token says FIXED.
        added->random = tk.random ? 1 : 0;
        if (clusters) {
          added->sub[0] = newterm();
          if (!added->sub[0]) return 0;
          addl2term(added->sub[0], 0);
        }
      }
    }
    // The cluster section is read whether or not the term was added, so the following term finds
    // its own lines.
    if (clusters && !readclus(tk.name, added ? &added->sub[0] : nullptr, added == nullptr)) {
      showmsg(problem() + "Model incompletely specified: " + tokens[i]);
      return 0;
    }
  }
  if (dry) return 1;
  // The stricter test applies when the rows stand directly above level 1 and the line does not end
  // with a column variable.
  if (!theta) removeintercept(slot, rowlist == 1 && !lastcolumn);
  return 1;
}

int Reader::readclus(const std::string& name, ModelTerm** slot, bool dry) {
  static constexpr SectionKind kClus{CmdKey::clus, "icptclus", "RANDOMD", 3, 6, true, false, 3};
  auto add = [&](int idx, int c, const Token& tk) {
    // The offset 300 follows the pattern of 100 per level for slot 3, so variable 2 gets 302.
    ModelTerm* r = insertterm(*slot, idx ? idx + 300 : 0, 3, idx, c);
    // In the design "(row by column) within clusters" the cluster terms are never random.
    if (r) r->random = !mdm.designflag && tk.random ? 1 : 0;
    return r;
  };
  return readsection(kClus, name, dry ? nullptr : slot, add, {}, nullptr);
}

// The model from the outcome chosen: outcome record, INTRCPT1 with its equations, the level-1
// random effect.
ModelTerm* newmodel(int outcome, const TextMeasurer& m) {
  // The pool is set up before any record is taken from it. level1 therefore calls this for
  // category 0 only, as a later call would start the tree anew.
  inittermpool(m);
  ModelTerm* r = newterm();
  ModelTerm* t = newterm();
  ModelTerm* e = newterm();
  if (!r || !t || !e) return nullptr;
  const LevelVarList& l1 = mdm.levels[0];
  r->text = l1.varnames[static_cast<size_t>(outcome)].c;
  r->textlen = m.textwidth(fontnormal, r->text);
  // The negative code keeps the outcome at the head: outcome 5 gets -5, below the 0 of INTRCPT1
  // and the codes of the other terms, so insertterm can start at the root. It needs an outcome
  // above 0, which level1 checks.
  r->varcode = -outcome;
  r->font = fontnormal;
  t->text = l1.varnames[0].c;
  t->textlen = 0;
  t->varcode = 0;
  t->font = fontnormal;
  t->indicator = 1;
  t->level = 0;
  link(r, t);
  // The chain now reads outcome, INTRCPT1, level-1 random effect; later terms are sorted in
  // between.
  link(t, e);
  // One level-2 equation per category, within the number of slots that a record has.
  for (int c = 0; c < runsettings.neqs && c < kSubEquations; ++c) {
    t->sub[static_cast<size_t>(c)] = newterm();
    if (!t->sub[static_cast<size_t>(c)]) return nullptr;
    addterm(t->sub[static_cast<size_t>(c)], 1);
  }
  if (LabelItem* it = label(0, 0)) it->role = 1;
  if (typespec(mtype.modeltype).explore) newexplore(t, 1);
  const ModelTerm& s = tree.preset(roles.errsym[0]);
  e->symbol = roles.errsym[0];
  e->random = 1;
  e->varcode = 999;
  e->plus = s.plus;
  e->text = s.text;
  e->textlen = s.textlen;
  e->font = s.font;
  // The root is set last, after the records that can fail to be allocated.
  tree.modelroot = r;
  return r;
}

int Reader::level1(const std::string& line, int category, size_t at) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) {
    cmderror("", errnocolon);
    return 0;
  }
  const std::string outname = cleanname(line.substr(at, eq - at));
  const int outcome = lookup(0, outname);
  // The outcome has to be a variable of the list; the intercept and the thresholds above nvar are
  // refused.
  if (outcome <= 0 || outcome > mdm.levels[0].nvar) {
    cmderror(line.substr(at), errbadname);
    return 0;
  }
  if (LabelItem* it = label(0, outcome)) it->role = 1;
  // neqs is 1 unless a multinomial NONLIN line has raised it, so such a line must stand before the
  // second level-1 line. With 3 categories neqs is 2 and two level-1 lines are accepted.
  if (category >= runsettings.neqs || category >= kSubEquations) {
    showmsg(problem() + "Did not expect to find: " + line);
    return 0;
  }
  // The first category builds the tree. Later ones walk through it and fill further lower
  // equations.
  if (category == 0) {
    docstate.outcomeindex = outcome;
    if (!newmodel(outcome, *measure)) return 0;
  }
  const std::string rhs = line.substr(eq + 1);
  const auto tokens = split(rhs, '+');
  ModelTerm* cur = tree.modelroot->next;  // INTRCPT1
  const bool intercept = startswith(cleanname(tokens[0]), "INTRCPT1", 8);
  if (!intercept && category == 0) nointercept1 = true;
  // An equation needs at least two parts, so a line without any "+" is refused.
  if (rhs.find('+') == std::string::npos) {
    showmsg(problem() + "Model incompletely specified: " + rhs);
    return 0;
  }
  // The section of INTRCPT1 is expected only when the line names it; without it the next line
  // belongs to the first variable.
  if (intercept && !section(cleanname(tokens[0]), cur, category, false)) {
    showmsg(problem() + "Model incompletely specified: " + cleanname(tokens[0]));
    return 0;
  }
  for (size_t i = intercept ? 1 : 0; i < tokens.size(); ++i) {
    const Token tk = parsetoken(tokens[i], false);
    if (tk.name.empty()) continue;
    // newmodel has already switched the level-1 random effect on, so the word adds nothing.
    if (startswith(tk.name, "RANDOM", 6)) continue;
    const int idx = lookup(0, tk.name);
    if (idx < 0) {
      cmderror(tokens[i], errbadname);
      return 0;
    }
    if (LabelItem* it = label(0, idx)) it->role = 1;
    ModelTerm* term = nullptr;
    if (category == 0) {
      const int c = centeringof(1, tk.code);
      if (c < 0) {
        showmsg(problem() + "Invalid centering option: " + std::string(1, tk.code));
        return 0;
      }
      term = insertterm(tree.modelroot, idx, 0, idx, c);
      // A null term means a variable given twice or an exhausted pool, and both end the reading,
      // whereas the lower tiers pass over a duplicate.
      if (!term) {
        showmsg(problem());
        return 0;
      }
      if (tree.modelroot->next == term) {
        term->plus = 0;
        if (term->next) term->next->plus = 1;
      }
      // The threshold and indicator marks live in the label item and are copied to the record,
      // which carries them in the tree.
      if (const LabelItem* it = label(0, idx)) {
        term->thold = it->thold;
        term->indicator = it->indicator;
      }
      // Each category gets its lower equation now, though the later ones are filled by later
      // level-1 lines.
      for (int c2 = 0; c2 < runsettings.neqs && c2 < kSubEquations; ++c2) {
        term->sub[static_cast<size_t>(c2)] = newterm();
        if (!term->sub[static_cast<size_t>(c2)]) return 0;
        addterm(term->sub[static_cast<size_t>(c2)], 0);
      }
      if (typespec(mtype.modeltype).explore) newexplore(term, 1);
    } else {
      // A later category lists the same terms in the same order.
      term = cur->next;
      // The chain stands in varcode order, not in the order of the first line, and has to be
      // followed that way: with variables 2 and 5 in the model, a later line that names 5 first is
      // refused.
      if (!term || iserror(term) || term->varcode != idx) {
        showmsg(problem() + "Did not expect to find: " + tokens[i]);
        return 0;
      }
    }
    cur = term;
    // The section is read before the next token, so the file gives a term's lower lines in full
    // before those of its right neighbour.
    if (!section(tk.name, term, category, false)) {
      showmsg(problem() + "Model incompletely specified: " + tk.name);
      return 0;
    }
  }
  level1read = true;
  return 1;
}

bool Reader::namelist(const std::string& list, int level, const std::function<void(int)>& each, const std::string& rest) {
  // each runs as soon as its name is checked, so after a bad name the earlier ones have already
  // taken effect. An empty item is a bad name: "A,,B" fails after A.
  for (const std::string& item : split(list, ',')) {
    const std::string n = cleanname(item);
    const int idx = lookup(level, n);
    if (idx < 0 || idx > mdm.levels[static_cast<size_t>(level)].nvar) {
      cmderror(rest, errbadname);
      return false;
    }
    each(idx);
  }
  return true;
}

int Reader::weight(const std::string& value, int level, int& member) {
  // NONE leaves the setting as it was, even for a level that the model lacks.
  if (startswith(value, "NONE", 4)) return 1;
  if (level >= mtype.nlevels) {
    cmderror(value, errcommand);
    return 0;
  }
  // What follows the first comma is ignored; find gives npos without a comma, and substr then
  // takes the whole value.
  const std::string n = cleanname(value.substr(0, value.find(',')));
  const int idx = lookup(level, n);
  if (idx <= 0 || idx > mdm.levels[static_cast<size_t>(level)].nvar) {
    cmderror(value, errcommand);
    return 0;
  }
  member = idx;
  return 1;
}

int Reader::residual(const std::string& line, size_t keylen, int file, int first, int last) {
  RunSettings& s = runsettings;
  const std::string value = line.substr(keylen);
  if (upperis(value, 'N')) return 1;
  int* flags[4] = {&s.resfil1, &s.resfil2, &s.resfil3, &s.resfil4};
  *flags[file] = 1;
  if (!startswith(value, "Y/", 2)) return 1;
  const auto lists = split(value.substr(2), '/');
  // The lists belong to consecutive levels from first on: "Y/SES,AGE/SIZE" with first 1 marks SES
  // and AGE in slot 1 and SIZE in slot 2. Lists beyond last or beyond the model's levels are
  // ignored.
  for (size_t k = 0; k < lists.size() && first + static_cast<int>(k) <= last; ++k) {
    const int level = first + static_cast<int>(k);
    if (level >= mtype.nlevels) break;
    auto& marks = s.resvars[static_cast<size_t>(file)][static_cast<size_t>(level)];
    for (const std::string& item : split(lists[k], ',')) {
      const std::string n = cleanname(item);
      // An empty item is allowed here, so "Y//SIZE" leaves the first level without variables.
      if (n.empty()) continue;
      const int idx = lookup(level, n);
      if (idx < 0 || idx > mdm.levels[static_cast<size_t>(level)].nvar) {
        cmderror(value, errbadname);
        return 0;
      }
      if (idx < static_cast<int>(marks.size())) marks[static_cast<size_t>(idx)] = 1;
    }
  }
  return 1;
}

int Reader::nonlin(const std::string& value, const std::string& line) {
  RunSettings& s = runsettings;
  // A value beginning with N leaves the outcome as it is, except when its second letter is I. Such
  // a value runs through the words below, matches none and is refused.
  if (upperis(value, 'N') && !(value.size() > 1 && std::toupper(static_cast<unsigned char>(value[1])) == 'I')) return 1;
  if (startswith(value, "BINOMIAL", 8) || startswith(value, "BERNOULLI", 9)) {
    s.nonlin = 1;
  } else if (startswith(value, "POISSON", 7)) {
    s.nonlin = 2;
  } else if (startswith(value, "MULTINOMIAL", 11)) {
    s.nonlin = 3;
    s.nonlinsub = 0;
  } else if (startswith(value, "ORDINAL", 7)) {
    if (level1read) {
      showmsg(cmdword(CmdKey::nonlin) + "ordinal must be specified before model");
      return 0;
    }
    s.nonlin = 3;
    s.nonlinsub = 1;
  } else if (startswith(value, "QORVA", 5)) {
    s.nonlin = 3;
    s.nonlinsub = 2;
  } else {
    cmderror(line, errnonlin);
    return 0;
  }
  const size_t comma = value.find(',');
  // outcomefamily is asked after nonlin and nonlinsub are set, because it decides from them.
  if (outcomefamily(s).categorical()) {
    const int ncat = comma == std::string::npos ? 0 : std::atoi(value.c_str() + comma + 1);
    // The categories are bounded by the equations a level-1 term can carry.
    if (comma == std::string::npos || ncat < 2 || ncat > kSubEquations) {
      showmsg("For multnomial/ordinal models, you must specify the number of categories!");
      return 0;
    }
    // With the model already read, its number of equations is fixed and the categories have to
    // agree with it: 4 categories need neqs 3.
    if (level1read && s.nonlinsub == 0 && ncat - 1 != s.neqs) {
      showmsg(problem() + "Did not expect to find: " + line);
      return 0;
    }
    s.ncat = ncat;
    // A multinomial outcome with 4 categories has 3 equations, one for each category but one. The
    // other categorical types leave neqs alone.
    if (s.nonlinsub == 0) s.neqs = ncat - 1;
    menustate.enable(cmdexplore2, false);
    if (mtype.nlevels > 2) menustate.enable(cmdexplore3, false);
  } else if (comma != std::string::npos) {
    const std::string n = cleanname(value.substr(comma + 1));
    const int idx = lookup(0, n);
    if (idx <= 0 || idx > mdm.levels[0].nvar) {
      cmderror(n, errcommand);
      return 0;
    }
    LabelItem* it = label(0, idx);
    // A variable that already has a role, in the model for instance, cannot also be the count
    // variable.
    if (it && it->role != 0) {
      cmderror(n, errused);
      return 0;
    }
    s.countvar = idx;
    if (it) it->role = 3;
  }
  menustate.enable(cmdplausvals, false);
  return 1;
}

// A missing comma and an empty rest give the same empty result, so callers need one test only.
std::string afterfirstcomma(const std::string& v) {
  const size_t c = v.find(',');
  return c == std::string::npos ? std::string() : v.substr(c + 1);
}

// The answer after the iteration limit's comma: N stop there, Y go on.
void itstop(RunSettings& s, const std::string& v) {
  const size_t c = v.find(',');
  if (c == std::string::npos) return;
  const std::string after = v.substr(c + 1);
  // Any other answer leaves itstop unchanged.
  if (upperis(after, 'N')) s.itstop = 2;
  if (upperis(after, 'Y')) s.itstop = 1;
}

// The iteration limits and the acceleration (ACCEL:, NUMIT:, MACROIT:, MICROIT:).
std::optional<int> Reader::iterationkeys(const KeyLine& k) {
  // An empty result means that the key belongs to another group, and keywordline goes on to the
  // next; a number is the final answer for the line. The other group functions work in the same
  // way.
  RunSettings& s = runsettings;
  switch (k.key()) {
    case CmdKey::accel: s.accel = k.number(); break;
    case CmdKey::numit:
      itstop(s, k.value());
      s.numit = k.number();
      // A limit below 1, including the 0 that atoi gives for text, is replaced by a default.
      // MICROIT: stores into the same setting but falls back to 14.
      if (s.numit < 1) s.numit = 100;
      break;
    case CmdKey::macroit:
      itstop(s, k.value());
      s.macroit = k.number();
      break;
    case CmdKey::microit:
      s.numit = k.number();
      if (s.numit < 1) s.numit = 14;
      break;
    default: return std::nullopt;
  }
  return 1;
}

// Y and the number after the first comma of a Laplace line: on counts up, it takes the number.
void laplacevalue(const std::string& v, int& on, int& it) {
  // "Y,50" raises on and sets it to 50; a bare "Y" keeps the iteration limit, and any other letter
  // changes nothing.
  if (!upperis(v, 'Y')) return;
  ++on;
  const std::string n = afterfirstcomma(v);
  if (!n.empty()) it = std::atoi(n.c_str());
}

// The Laplace and adaptive quadrature fits and the diagonal matrices.
std::optional<int> Reader::methodkeys(const KeyLine& k) {
  RunSettings& s = runsettings;
  const int t = mtype.modeltype;
  switch (k.key()) {
    case CmdKey::laplace6: laplacevalue(k.value(), s.laplace, s.laplaceit); break;
    case CmdKey::laplace:
      // The program of the Laplace fit (VEQ3) keeps its setting in laplace, which the writer writes
      // under this keyword; for the others it is the EM Laplace fit.
      if (typespec(t).laplace)
        laplacevalue(k.value(), s.laplace, s.laplaceit);
      else
        laplacevalue(k.value(), s.emlaplace, s.emlaplaceit);
      break;
    case CmdKey::agq:
      if (k.yes()) {
        ++s.agq;
        const std::string v = k.value();
        // Skips the answer and its comma: "Y,20,7" leaves "20,7", which gives 20 iterations and 7
        // points. Without the second comma both settings keep their values.
        const std::string rest = v.size() > 2 ? v.substr(2) : std::string();
        const size_t c = rest.find(',');
        if (c != std::string::npos) {
          s.agqit = std::atoi(rest.c_str());
          if (c + 1 < rest.size()) s.agqpoints = std::atoi(rest.c_str() + c + 1);
        }
      }
      break;
    // The setting is a flag with reversed sense: the value 1 stores 0, anything else stores 1.
    case CmdKey::agqderivlevel: s.agqderivlevel = k.number() == 1 ? 0 : 1; break;
    case CmdKey::emlaplace: {
      // The value follows the colon, also when a digit stands before it.
      const size_t n = static_cast<size_t>(k.e.n);
      // The start is worked out from the keyword's length n: a colon at n puts the value at n + 1,
      // and a digit before the colon puts it one further on.
      const size_t at = k.line.size() > n && k.line[n] == ':' ? n + 1 : n + 2;
      laplacevalue(k.line.substr(std::min(at, k.line.size())), s.emlaplace, s.emlaplaceit);
      break;
    }
    case CmdKey::forceuvlaplace:
      if (k.yes()) s.forceuvlaplace = 1;
      break;
    // The names vary with the model's levels, rows, columns and clusters, but they share three
    // settings. Only a Y changes them, so N cannot undo an earlier Y.
    case CmdKey::diagonalizetau:
    case CmdKey::diagonalizetaupi:
    case CmdKey::diagonalizetaurows:
      if (k.yes()) s.diagonalize1 = 1;
      break;
    case CmdKey::diagonalizetaubeta:
    case CmdKey::diagonalizetaucols:
    case CmdKey::diagonalizeomega:
    case CmdKey::diagonalizedelta1:
      if (k.yes()) s.diagonalize2 = 1;
      break;
    case CmdKey::diagonalizetaugamma:
    case CmdKey::diagonalizedelta2:
    case CmdKey::diagonalizedelta:
      if (k.yes()) s.diagonalize3 = 1;
      break;
    default: return std::nullopt;
  }
  return 1;
}

int Reader::plausvals(const std::string& v) {
  RunSettings& s = runsettings;
  // The first plausible variable has to be in the level-1 equation, which can be tested only after
  // the model has been read.
  if (!modelcomplete()) {
    showmsg(veq::keywordname(*cmdentry(CmdKey::plausvals)) + " must be specified after complete model\n");
    return 0;
  }
  // The marks of the former list are taken off before the list is cleared, because afterwards
  // their indices are gone.
  for (int p : s.plausvals)
    if (LabelItem* it = label(0, p)) it->plausmark = 0;
  s.plausvals.clear();
  bool first = true;
  bool ok = true;
  if (!namelist(v, 0,
                [&](int idx) {
                  LabelItem* it = label(0, idx);
                  // namelist cannot be stopped by its callback, so ok carries the refusal. Later
                  // names are then still checked but no longer stored.
                  if (first && (!it || it->role != 1)) ok = false;
                  first = false;
                  if (!ok) return;
                  s.plausvals.push_back(idx);
                  if (it) it->plausmark = 1;
                },
                v))
    return 0;
  if (!ok) {
    showmsg("The first plausible variable must be in the level-1 model!");
    return 0;
  }
  s.nplausvals = static_cast<int>(s.plausvals.size());
  return 1;
}

// The plausible values, the outcome's distribution, the weights and the level-1 deletion.
std::optional<int> Reader::datakeys(const KeyLine& k) {
  RunSettings& s = runsettings;
  switch (k.key()) {
    case CmdKey::plausvals: return plausvals(k.value());
    case CmdKey::nonlin: return nonlin(k.value(), k.line);
    case CmdKey::level1weight: return weight(k.value(), 0, s.level1weight);
    // The slots go by list, not by name: row weights use that of level 2 and cluster weights that
    // of level 4.
    case CmdKey::level2weight:
    case CmdKey::rowweight: return weight(k.value(), 1, s.level2weight);
    case CmdKey::level3weight: return weight(k.value(), 2, s.level3weight);
    case CmdKey::level4weight:
    case CmdKey::clusterweight: return weight(k.value(), 3, s.level4weight);
    case CmdKey::varianceknown: return weight(k.value(), 0, s.varianceknown);
    case CmdKey::level1deletion: {
      const std::string v = k.value();
      if (startswith(v, "NONE", 4)) return 1;
      for (const std::string& item : split(v, ',')) {
        const int idx = lookup(0, cleanname(item));
        if (idx <= 0 || idx > mdm.levels[0].nvar) {
          cmderror(k.line.substr(k.line.find(':')), errcommand);
          return 0;
        }
        // The mark is set name by name, so names before a bad one stay marked until the failed
        // reading resets the model.
        if (LabelItem* it = label(0, idx)) it->delmark = 1;
      }
      return 1;
    }
    default: return std::nullopt;
  }
}

// The variance-covariance and graph files, the Fisher steps, the stopping values and the starting values.
std::optional<int> Reader::estimationkeys(const KeyLine& k) {
  RunSettings& s = runsettings;
  const int t = mtype.modeltype;
  const std::string v = k.value();
  switch (k.key()) {
    case CmdKey::mlf:
      // An MLF line sets the Fisher type as well, so a DOFISHER or FISHERTYPE line takes effect
      // only when it comes after it.
      if (upperis(v, 'N')) s.mlf = s.fishertype = 0;
      if (upperis(v, 'Y')) s.mlf = s.fishertype = 1;
      mlfread = true;
      break;
    case CmdKey::printvarcov:
      if (k.yes()) s.printvarcov = 1;
      if (upperis(v, 'A')) s.printvarcov = 2;
      break;
    case CmdKey::graphgammas:
      s.graphgammas = v;
      ++s.makegraph;
      menustate.enable(cmdgraphmodel, true);
      if (typespec(t).datagraphs)
        for (int c : {cmdgraphcoefs, cmdgraphresidbox, cmdgraphresidpred, cmdgraphci}) menustate.enable(c, true);
      // Keeps the end steps from clearing the graph file and its flag.
      graphread = true;
      break;
    case CmdKey::dofisher:
      if (upperis(v, 'N')) s.fishertype = 0;
      if (k.yes()) s.fishertype = 1;
      break;
    case CmdKey::fishertype:
      // Only the first character is read, and anything but 0, 1 or 2 leaves the type as it was.
      if (!v.empty() && v[0] >= '0' && v[0] <= '2') s.fishertype = v[0] - '0';
      break;
    case CmdKey::popavit:
      if (upperis(v, 'N')) return 1;
      // Y stands for 1; otherwise the value is the number itself.
      s.popavit = upperis(v, 'Y') ? 1 : std::atoi(v.c_str());
      break;
    case CmdKey::stopval:
    case CmdKey::stopmicro: s.stopval = k.real(); break;
    case CmdKey::stopmacro: s.stopmacro = k.real(); break;
    case CmdKey::startvals: {
      std::string sv = v;
      // The ending is cut off, together with anything behind it, so that the file name alone is
      // stored. It is matched in lower case only.
      const size_t w = sv.find("/writeonly");
      if (w != std::string::npos) sv.erase(w);
      s.startvals = sv;
      break;
    }
    default: return std::nullopt;
  }
  return 1;
}

int Reader::lvr(const std::string& v) {
  RunSettings& s = runsettings;
  if (upperis(v, 'N')) return 1;
  if (!modelcomplete()) {
    showmsg("lvr must be specified after complete model");
    return 0;
  }
  // In this family the number of roles depends on r_e_model, which lvrrolecount reads, so that
  // choice has to be known first.
  if (mtype.ismulti && !remodelread) {
    showmsg("LVR must be specified after R_E_MODEL");
    menustate.post(cmdeditcmd, 0);
    return 0;
  }
  const int n = lvrrolecount();
  if (n < 1) {
    showmsg("There is no tau, so lvr cannot be used!\n");
    return 0;
  }
  // The letters stand at every second position: "O,P,I" sets role 0 to 1 and role 1 to 2 and
  // leaves role 2 alone. The character between two letters is not looked at. A short value leaves
  // the remaining roles unchanged.
  for (int i = 0; i < n && i < static_cast<int>(s.lvrroles.size()) && 2 * static_cast<size_t>(i) < v.size(); ++i) {
    switch (std::toupper(static_cast<unsigned char>(v[2 * static_cast<size_t>(i)]))) {
      case 'I': break;
      case 'O': s.lvrroles[static_cast<size_t>(i)] = 1; break;
      case 'P': s.lvrroles[static_cast<size_t>(i)] = 2; break;
      default: showmsg("lvr must be specifed as o, p or i"); return 0;
    }
  }
  ++s.lvr;
  return 1;
}

int Reader::constrain(const std::string& line) {
  RunSettings& s = runsettings;
  // Earlier constraints go first, so a line with N removes them.
  s.constrain.clear();
  s.nconstraints = 0;
  // The value follows the colon (VEQ2's table reads this keyword from the colon on).
  const std::string v = line.substr(line.find(':') + 1);
  if (upperis(v, 'N')) return 1;
  // The constraints are stored by the position of each gamma, so the model must have been read
  // before this line for the count to fit it.
  modelcounts = countmodel();
  const int g = modelcounts.ngammas;
  // At least one element, so that the Y mark below has a place even when there are no gammas.
  s.constrain.assign(static_cast<size_t>(std::max(g, 1)), 0);
  if (upperis(v, 'Y')) {
    s.constrain[0] = -1;
  } else {
    const auto items = split(v, ',');
    // Values beyond the number of gammas are ignored, and gammas without a value keep 0.
    for (size_t i = 0; i < items.size() && i < static_cast<size_t>(g); ++i) s.constrain[i] = std::atoi(items[i].c_str());
  }
  s.nconstraints = countconstraints();
  return 1;
}

// Latent variable regression, the level-1 options, the deflection and the constraints on the gammas.
std::optional<int> Reader::modelkeys(const KeyLine& k) {
  RunSettings& s = runsettings;
  switch (k.key()) {
    case CmdKey::lvr:
    case CmdKey::lvrbeta: return lvr(k.value());
    case CmdKey::lev1ols:
      if (mtype.nlevels != 2) {
        cmderror(k.line, errcommand);
        // The line is reported but does not end the reading.
        return 1;
      }
      s.lev1ols = k.number();
      break;
    case CmdKey::nobase: break;
    case CmdKey::homvar:
      if (k.yes()) s.homvar = 1;
      break;
    case CmdKey::fixsigma2:
      if (!upperis(k.value(), 'N')) s.fixsigma2 = k.real();
      break;
    case CmdKey::deflection: {
      const std::string v = k.value();
      if (startswith(v, "INDEPENDENT", 11)) s.deflection = 0;
      if (startswith(v, "CUMULATIVE", 10)) s.deflection = 1;
      break;
    }
    case CmdKey::constrain: return constrain(k.line);
    default: return std::nullopt;
  }
  return 1;
}

int Reader::hypothesis(const KeyLine& k) {
  RunSettings& s = runsettings;
  if (!level1read) {
    showmsg("Gammas must be specified after complete model\n");
    return 0;
  }
  const size_t colon = k.line.find(':');
  const int n = std::atoi(k.line.c_str() + std::min(static_cast<size_t>(k.e.valueat), k.line.size()));
  // A number outside the slots is passed over without a message.
  if (n < 1 || n > kHypothesisSlots) return 1;
  modelcounts = countmodel();
  const int g = modelcounts.ngammas;
  Hypothesis& h = s.hypotheses[static_cast<size_t>(n - 1)];
  // A hypothesis holds at most one contrast per fixed effect.
  if (g < 1 || h.nrows >= g) {
    cmderror(k.line, errcommand);
    return 1;
  }
  // The square matrix is made with the first contrast and has room for the most rows a hypothesis
  // may hold.
  if (h.nrows == 0) h.matrix.assign(static_cast<size_t>(g) * static_cast<size_t>(g), 0.0);
  const auto items = split(k.line.substr(colon + 1), ',');
  // Rows lie one after another: with 4 gammas the second contrast fills elements 4 to 7.
  // Coefficients left out stay 0, and those beyond g are ignored.
  for (size_t j = 0; j < items.size() && j < static_cast<size_t>(g); ++j)
    h.matrix[static_cast<size_t>(h.nrows) * static_cast<size_t>(g) + j] = std::atof(items[j].c_str());
  ++h.nrows;
  return 1;
}

// The hypotheses on the gammas and the comparison with an earlier model.
std::optional<int> Reader::hypothesiskeys(const KeyLine& k) {
  RunSettings& s = runsettings;
  switch (k.key()) {
    case CmdKey::gamma: return hypothesis(k);
    case CmdKey::deviance: s.deviance = k.real(); break;
    case CmdKey::df: s.df = k.number(); break;
    case CmdKey::hypoth: break;
    default: return std::nullopt;
  }
  return 1;
}

// The variables of list level 0 that predict the level-1 variance: heterol1var counts them.
bool Reader::varpredlist(const std::string& list) {
  return namelist(list, 0,
                  [](int idx) {
                    // The count rises for each name given, and any count above 0 later influences
                    // the fit settings in readcmdfile.
                    ++runsettings.heterol1var;
                    if (LabelItem* it = label(0, idx)) it->varpred = 1;
                  },
                  list);
}

int Reader::remodel(const std::string& v) {
  RunSettings& s = runsettings;
  // 420 stands unless one of the words below replaces it, so an unknown word is not reported.
  s.r_e_model = 420;
  remodelread = true;
  if (strcasecmp(v.c_str(), "HOMOL1VAR") == 0) s.r_e_model = 421;
  if (strcasecmp(v.c_str(), "HETL1VAR") == 0) s.r_e_model = 422;
  if (strcasecmp(v.c_str(), "AUTOREG") == 0) s.r_e_model = 424;
  if (!startswith(v, "LOGLIN", 6)) return 1;
  s.r_e_model = 423;
  // The list has to follow the word directly: "LOGLIN/TIME" has the slash at index 6 and the list
  // from index 7.
  if (v.size() < 7 || v[6] != '/') {
    cmderror(v.size() > 7 ? v.substr(7) : std::string(), errcommand);
    return 0;
  }
  const std::string list = v.substr(7);
  if (cleanname(list).empty()) {
    showmsg("If loglin specifed, at least one time-related variable must be specified\n");
    return 0;
  }
  if (!varpredlist(list)) return 0;
  // The command is enabled after the list has been accepted, so a refused list leaves it alone.
  menustate.enable(391, true);
  return 1;
}

// The listing, spatial correlation, the fixed covariance matrices and the level-1 variance models.
std::optional<int> Reader::outputkeys(const KeyLine& k) {
  RunSettings& s = runsettings;
  const int t = mtype.modeltype;
  const std::string v = k.value();
  switch (k.key()) {
    case CmdKey::title: s.title = v.substr(0, 63); break;
    case CmdKey::output: paths.outputpath = v; break;
    case CmdKey::fulloutput:
      if (upperis(v, 'N')) s.fulloutput = 0;
      if (k.yes()) s.fulloutput = 1;
      break;
    case CmdKey::dospatial:
      if (upperis(v, 'N')) s.dospatialcorrelation = 0;
      if (k.yes()) s.dospatialcorrelation = 1;
      // This comes after the answer is read, so a Y has no effect when the data set has no spatial
      // part.
      if (!mdm.spatialflag) s.dospatialcorrelation = 0;
      break;
    // Each family has its own names for the matrices; they are gathered into three settings by
    // their place in the model.
    case CmdKey::fixtau:
    case CmdKey::fixtaurows:
    case CmdKey::fixtaupi: s.fixtau = k.number(); break;
    case CmdKey::fixtau2:
    case CmdKey::fixdelta:
    case CmdKey::fixtaucols:
    case CmdKey::fixdelta1:
    case CmdKey::fixtaubeta: s.fixtau2 = k.number(); break;
    case CmdKey::fixtau3:
    case CmdKey::fixdelta2:
    case CmdKey::fixomega:
    case CmdKey::fixtaugamma: s.fixtau3 = k.number(); break;
    case CmdKey::heterol1var:
      if (!typespec(t).hetsigma2) {
        showmsg("Heterogeneous sigma^2 only available with VEQ2!");
        return 0;
      }
      // The whole value is compared, so a list whose first variable begins with N is not mistaken
      // for the answer no.
      if (strcasecmp(v.c_str(), "N") == 0) return 1;
      return varpredlist(v) ? 1 : 0;
    case CmdKey::remodel: return remodel(v);
    case CmdKey::unrestricted:
      // Only N, which skips the unrestricted model, is taken.
      if (upperis(k.line.substr(k.line.find(':') + 1), 'N')) s.skipunrestricted = 1;
      break;
    default: return std::nullopt;
  }
  return 1;
}

// The level-1 equations and the residual files.
std::optional<int> Reader::residualkeys(const KeyLine& k) {
  RunSettings& s = runsettings;
  const int t = mtype.modeltype;
  const size_t at = static_cast<size_t>(k.e.valueat);
  // A hierarchical model's residual file of a level takes the variables of every level above it
  // too; a row's or a column's file those of its own level slot.
  const int top = mtype.nlevels - 1;
  const int rows = rowslot(t);
  switch (k.key()) {
    // The count is raised before the call, which makes the number of the level-1 line its
    // category.
    case CmdKey::level1: return level1(k.line, ++level1count, at);
    case CmdKey::resfil1: return residual(k.line, at, 0, 0, top);
    // The row slot also serves as the file's number: with rows in slot 1 the row file is number 1
    // and the column file number 2. The file names below follow the same rule.
    case CmdKey::resrow: return residual(k.line, at, rows, rows, rows);
    case CmdKey::rescol: return residual(k.line, at, rows + 1, rows + 1, rows + 1);
    case CmdKey::resfil2:
    case CmdKey::resfil: return residual(k.line, at, 1, 1, mtype.ishier ? top : 1);
    case CmdKey::resfil3: return residual(k.line, at, 2, 2, mtype.ishier ? top : 2);
    case CmdKey::resfil4:
    case CmdKey::resclus: return residual(k.line, at, 3, 3, 3);
    case CmdKey::resfil1name: s.resfilname[0] = k.value(); break;
    case CmdKey::resfil2name:
    case CmdKey::resfilname: s.resfilname[1] = k.value(); break;
    case CmdKey::resrowname: s.resfilname[static_cast<size_t>(rows)] = k.value(); break;
    case CmdKey::resfil3name: s.resfilname[2] = k.value(); break;
    case CmdKey::rescolname: s.resfilname[static_cast<size_t>(rows + 1)] = k.value(); break;
    case CmdKey::resfil4name:
    case CmdKey::resclusname: s.resfilname[3] = k.value(); break;
    case CmdKey::resfiltype: {
      const std::string v = k.value();
      if (startswith(v, "SYSTAT", 6))
        s.resfiltype = 3;
      else if (startswith(v, "SAS", 3))
        s.resfiltype = 5;
      else if (startswith(v, "SPSS", 4))
        s.resfiltype = 6;
      else if (startswith(v, "STATA", 4))
        s.resfiltype = 8;
      else if (startswith(v, "FREEFORMAT", 6))
        s.resfiltype = 2;
      else
        cmderror(v, errresfiltype);
      break;
    }
    default: return std::nullopt;
  }
  return 1;
}

// Returns 1 to go on, 0 to end the reading with failure. The line is matched against the keyword
// table of the model's program; a keyword the table lacks, or one the front end has no setting
// for, only warns.
int Reader::keywordline(const std::string& line) {
  const CmdKeyword* e = cmdmatch(line);
  // cmdmatch gives null for a line that fits no entry.
  if (!e) {
    cmderror(line, errcommand);
    return 1;
  }
  const KeyLine k{line, *e};
  // The order of the groups does not matter, since no key is handled by two of them; the first
  // answer is returned.
  for (auto group : {&Reader::iterationkeys, &Reader::methodkeys, &Reader::datakeys, &Reader::estimationkeys,
                     &Reader::modelkeys, &Reader::hypothesiskeys, &Reader::outputkeys, &Reader::residualkeys})
    if (const std::optional<int> r = (this->*group)(k)) return *r;
  // A debug line is accepted without effect or message.
  if (e->key != CmdKey::debug) cmderror(line, errcommand);
  return 1;
}
}  // namespace

namespace {

// Opens for reading and closes at once, so it tells only that the file could be opened at that
// moment.
bool fileopens(const std::string& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

int Reader::header(const MdmChooser& choose, const std::string& path) {
  const size_t start = pos;
  std::string first;
  if (!nextline(first, false)) {
    cmderror(path, erremptyfile);
    return 0;
  }
  // True when a chooser is given, returns 0 and leaves a path that opens. p keeps the chosen path
  // after a failure too, so the message can name it.
  auto ask = [&](std::string& p) { return choose && choose(p) == 0 && fileopens(p); };
  // The header line as the writer writes it; the blank before the file name is not compared.
  const size_t headlen = std::strlen(kCmdHeader);
  if (startswith(first, kCmdHeader, headlen - 1)) {
    cmdline = 1;
    const std::string named = first.size() > headlen ? first.substr(headlen) : std::string();
    if (fileopens(named)) {
      paths.mdmpath = named;
    } else {
      cmderror(named, errcannotopen);
      std::string p;
      if (!ask(p)) {
        cmderror(p.empty() ? named : p, errcannotopen);
        return 0;
      }
      paths.mdmpath = p;
    }
  } else {
    // The first line is no header, so it is put back and the main loop treats it as an ordinary
    // line.
    pos = start;
    std::string p;
    if (!ask(p)) {
      cmderror(p.empty() ? paths.mdmpath : p, errcannotopen);
      return 0;
    }
    paths.mdmpath = p;
  }
  paths.mipaths.clear();
  for (;;) {
    // The first line that belongs to no imputation is put back by restoring this offset.
    const size_t at = pos;
    std::string l;
    if (!nextline(l, false)) break;
    // Imputation lines with SSM in place of MDM are read too.
    if (!startswith(l, "#MULTIPLE IMPUTATION SSM:", 25) && !startswith(l, kMiHeader)) {
      pos = at;
      break;
    }
    // The series holds at most kMaxMiFiles data sets: a further line is refused, not dropped.
    if (static_cast<int>(paths.mipaths.size()) >= kMaxMiFiles) {
      cmderror(l, errcommand);
      return 0;
    }
    // The accepted beginning is 25 characters long, as in "#MULTIPLE IMPUTATION SSM:", and the
    // rest is the path without any trimming.
    const std::string p = l.substr(25);
    if (!fileopens(p)) {
      cmderror(p, errcannotopen);
      return 0;
    }
    paths.mipaths.push_back(p);
  }
  // The variable lists are then read from the first imputation file in place of the file that the
  // header named.
  if (!paths.mipaths.empty()) paths.mdmpath = paths.mipaths.front();
  // A single imputation file counts as ordinary data, so a series begins with two.
  runsettings.nmifiles = paths.mipaths.size() >= 2 ? static_cast<int>(paths.mipaths.size()) : 0;
  return 1;
}

namespace {

// Takes INTRCPT1 out of the level-1 equation with its lower equations.
void removeintercept1() {
  ModelTerm* root = tree.modelroot;
  ModelTerm* t = root ? root->next : nullptr;
  // Makes the call harmless when there is no model or its first term is not the intercept.
  if (!t || iserror(t) || t->varcode != 0) return;
  ModelTerm* n = t->next;
  // The root is joined to the next term before the intercept is taken apart, so the level-1 chain
  // stays whole throughout.
  link(root, n);
  if (n) n->plus = 0;
  for (int c = 0; c < runsettings.neqs && c < kSubEquations; ++c) {
    auto& s = t->sub[static_cast<size_t>(c)];
    if (s) freechain1(s);
    s = nullptr;
  }
  t->next = t->prev = nullptr;
  t->explore.clear();
  clearterm(t);
  // The intercept gives back the role that newmodel set for it.
  if (LabelItem* it = label(0, 0)) it->role = 0;
}

// A title line, which alone may leave its value empty: it begins with the title's word, colon or not.
bool titleline(const std::string& line) {
  const CmdKeyword* e = cmdentry(CmdKey::title);
  // One character less is compared, so the colon at the end of the word does not have to be there.
  return e && startswith(line, e->word, std::strlen(e->word) - 1);
}

}  // namespace

int readcmdfile(const std::string& path, const MdmChooser& choose, const TextMeasurer* measure) {
  // The reset comes before the file is even opened, so a path that cannot be opened also leaves no
  // model behind.
  resetmodel();
  cmdline = 0;
  RunSettings& s = runsettings;
  // These start values hold for a file that lacks the matching lines: one equation, no categories
  // and r_e_model 421.
  s.lvr = 0;
  s.ncat = 0;
  s.neqs = 1;
  s.r_e_model = 421;
  s.forceuvlaplace = 0;
  paths.mipaths.clear();
  Reader r;
  // The model read back is sized as the one built in the window is: by the equation fonts' own
  // measurer unless the caller gives another.
  r.measure = measure ? measure : &eqmeasurer();
  {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      cmderror(path, errcannotopen);
      return 0;
    }
    r.data.assign(std::istreambuf_iterator<char>(f), {});
  }
  // The order is fixed: the header sets the path, readmdmheader fills the variable lists from it,
  // and the label items must exist before a line can mark a role. A failed header keeps
  // readmdmheader from running.
  int ok = r.header(choose, path);
  if (ok && readmdmheader(paths.mdmpath) != 0) ok = 0;
  if (ok) {
    makelabelitems();
    std::string line;
    while (r.nextline(line)) {
      if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) {
        cmderror("", errnocolon);
        ok = 0;
        break;
      }
      // A colon at the end of the line or followed by a blank means a missing value. This ends the
      // reading, whereas an unknown keyword only warns.
      if ((colon + 1 == line.size() || line[colon + 1] == ' ') && !titleline(line)) {
        cmderror(line, errincomplete);
        ok = 0;
        break;
      }
      if (!r.keywordline(line)) {
        ok = 0;
        break;
      }
    }
    if (ok) {
      // Safeguards the category walk: the removal waits until every level-1 line has been read,
      // because each starts at INTRCPT1.
      if (r.nointercept1) removeintercept1();
      menustate.enable(cmdeditcmd, true);
    }
  }
  // The end steps, whatever the outcome.
  const int t = mtype.modeltype;
  // For this program these fits need a Fisher type other than the one a line may have set, so the
  // override comes after the keywords.
  if (t == kVeq2 && (s.lvr || s.laplace || s.emlaplace || s.heterol1var)) s.fishertype = 1;
  if (mtype.ishier && outcomefamily(s).categorical())
    for (int c : {cmdgraphcoefs, cmdgraphresidbox, cmdgraphresidpred}) menustate.enable(c, false);
  if (typespec(t).remlchoice) {
    // The default comes first and the forced value second; the other way round, a fit that forces
    // mlf to 1 would lose it when no MLF line was given.
    if (!r.mlfread) s.mlf = 0;
    if (s.heterol1var || s.agq || s.emlaplace) s.mlf = 1;
  }
  if (outcomefamily(s).kind == veq::FamilyKind::multinomial) s.agq = 0;
  if (!r.graphread) {
    // Without a graph line in this file neither the count nor the file name may remain.
    s.makegraph = 0;
    s.graphgammas.clear();
  }
  ModelTerm* first = tree.modelroot ? tree.modelroot->next : nullptr;
  if (ok && first && !iserror(first)) {
    // The current positions go to the first equation of each tier, following sub[0] downwards; a
    // tier that the model lacks gets null.
    tree.curterm = tree.prevterm = first;
    tree.cureq2 = tree.preveq2 = first->sub[0];
    tree.cureq3 = tree.preveq3 = mtype.nlevels >= 3 && tree.cureq2 ? tree.cureq2->sub[0] : nullptr;
    tree.cureq4 = tree.preveq4 = equationsoftype(t) >= 4 && tree.cureq3 ? tree.cureq3->sub[0] : nullptr;
    modelcounts = countmodel();
  } else {
    // A file without a usable level-1 equation counts as a failure even when no line was refused.
    ok = 0;
  }
  // A failure part way leaves a partly built tree, so the state is cleared rather than handed on.
  if (!ok) resetmodel();
  return ok;
}

std::string cmderrortext(const std::string& text, int code) {
  // Each text starts with the line number, so the function must be called while cmdline still
  // stands at the line concerned.
  std::string m = problem();
  switch (code) {
    case errnotexist: return m + text + " does not exist";
    case errnocolon: return m + "No colon in line";
    case erremptyfile: return m + text + " is an empty file";
    case errcannotopen: return m + "Cannot open " + text;
    case errbadname: return m + text + " is not a valid variable name";
    case errincomplete: return m + text + " is an incomplete line";
    case errcentering: return m + "Invalid centering option: " + text;
    case errcommand: return m + "Invalid command word: " + text;
    case errunexpected: return m + "Did not expect to find: " + text;
    case errincompletemodel: return m + "Model incompletely specified: " + text;
    case errresfiltype: return m + "Unrecognized residual file type: " + text;
    case errused: return m + "Variable already used: " + text;
    case errnonlin: return m + "Invalid type of non-linear analysis: ";
    default: return m;
  }
}

void cmderror(const std::string& text, int code) { showmsg(cmderrortext(text, code)); }

void checkvarname(const std::string& list, int kind, int level) {
  if (list.empty() || list[0] == ' ') return;
  // The marks belong to the term above the equation: the level-1 term for kind 2, the level-2 term
  // for the others. Callers set these pointers beforehand.
  ModelTerm* owner = kind == 2 ? tree.curterm : tree.cureq2;
  for (const std::string& item : split(list, ',')) {
    const std::string n = cleanname(item);
    if (n.empty()) continue;
    const int idx = lookup(level, n);
    // A bad name ends the list with a message, but the marks already made stay and the caller goes
    // on reading.
    if (idx < 0 || idx > mdm.levels[static_cast<size_t>(level)].nvar) {
      showmsg(problem() + n + " is not a valid variable name");
      return;
    }
    if (owner && idx < static_cast<int>(owner->explore.size())) owner->explore[static_cast<size_t>(idx)] = 1;
  }
}

int lvrrolecount() {
  if (!tree.modelroot) return 0;
  // With the unrestricted choice 420 the roles are counted by time points and not by the random
  // effects in the tree.
  if (mtype.ismulti && runsettings.r_e_model == 420) return mdm.ntime;
  auto randomin = [](const ModelTerm* e, int sym) {
    for (; e; e = e->next)
      if (iserror(e) && e->symbol == sym && e->random) return true;
    return false;
  };
  int n = 0;
  // With two levels, each level-1 term counts once per category when its level-2 equation has a
  // random effect: INTRCPT1 with one and SES without give 1.
  for (int c = 0; c < runsettings.neqs && c < kSubEquations; ++c)
    for (const ModelTerm* q = tree.modelroot->next; q && !iserror(q); q = q->next) {
      const ModelTerm* e = q->sub[static_cast<size_t>(c)];
      if (mtype.nlevels < 3) {
        n += randomin(e, roles.errsym[1]) ? 1 : 0;
        continue;
      }
      // With three or more levels the count moves one tier down: each level-2 term counts when its
      // level-3 equation has a random effect.
      for (const ModelTerm* r = e; r && !iserror(r); r = r->next) n += randomin(r->sub[0], roles.errsym[2]) ? 1 : 0;
    }
  return n;
}

}  // namespace wveq
