#include "common/rawdata/asciiformat.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/names.h"
#include "common/rawdata/narrowfield.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawreaders.h"
#include "common/run/runinit.h"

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
  // The items' reader passes a minus over: -3F10.4 would be read as three fields.
  for (size_t i = 1; i + 1 < len; ++i) {
    if (fmt[i] == '-' && std::isdigit(static_cast<unsigned char>(fmt[i + 1]))) {
      std::printf(" Repeat counts and widths of a format cannot be negative: %s\n", fmt);
      return 0;
    }
  }
  return 1;
}

FormatItem* formatitem(char* pos, std::string* msgs) {
  auto say = [&](const std::string& m) {
    if (msgs) msgs->append(m);
    else std::fputs(m.c_str(), stdout);
  };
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
      if (t == 0) say(std::string(" Unusable format type: ") + *p + "\n");
      // A second letter in one item is reported whether or not it is usable; only a usable
      // one replaces the type.
      if (letter) say("Something wrong. 2 format codes\n");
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

long formatvaluecount(const std::string& fmt) {
  std::string work = fmt;
  work.push_back('\0');
  std::string msgs;
  long n = 0;
  for (char* pos = work.data(); *pos;) {
    const FormatItem it = *formatitem(pos, &msgs);
    if (it.type >= 2 && it.type <= 4) n += it.repeat;
    pos += it.consumed;
  }
  return n;
}

namespace {

// One item of a parsed statement with what a reading of it shows: the messages of its parse,
// the statement from the item on (the "Data do not match format" text) and the statement as
// parsed up to it (the "problem with format" text), letters upper-cased as far as parsed.
struct CachedItem {
  FormatItem item;
  std::string msgs;
  std::string tail;
  std::string sofar;
};

// The stream is read into a buffer that holds a block and the longest line.
constexpr size_t kBuffer = kAsciiReadBuffer;

// One step of a statement as a case reads it: an ID field, a number field, a skip, the next line,
// or an ID field beyond the IDs asked for (which ends the run when reached).
struct FieldStep {
  enum Kind : unsigned char { kId, kNumber, kSkip, kLine, kTooManyIds } kind;
  int width;
  int item;  // the statement's item it comes from (its text for the messages)
};

// A field of plain steps on one line: its columns [from, to), and the ID slot or the value (-1
// when beyond the values asked for) it goes to; kind kTooManyIds ends the run.
struct LineField {
  FieldStep::Kind kind;
  bool narrow;  // a number field of at most 16 places
  int slot;
  int width;
  int item;
  long from, to;
};

// A narrow number field of a run (readasciirun): its columns [from, to), its width and its
// value's slot.
struct RunField {
  long from, to;
  int width;
  int slot;
  int item;
};

// The length of an ID field not read yet.
constexpr size_t kNoId = ~size_t{0};

// The reader state of one ASCII file: its statement, parsed once, and the lines read so far.
struct AsciiState {
  FILE* fp = nullptr;
  std::string format;
  std::vector<CachedItem> items;
  // The statement as steps for nids IDs and nvals values, cut where a case has all its fields;
  // plain when no item prints a message or needs a check when read (else the items are walked).
  std::vector<FieldStep> steps;
  int stepsnids = -1, stepsnvals = -1;
  bool plain = false;
  // Plain steps on one line: the column where its last field ends (a line at least that long
  // holds every field in place); -1 when a step goes to the next line.
  long reach = -1;
  // Plain steps on one line: their fields at their columns, how many values they give, and the
  // shortest line that is a case with all of them (reach, at least 1; 0 when there is none).
  std::vector<LineField> linefields;
  int linevalues = 0;
  long linereach = 0;
  // For the runs of cases (readasciirun): which line fields are the IDs, and the others when
  // every one is a narrow number field that keeps its value (runfields; runlisted false
  // otherwise).
  std::vector<int> runids;
  bool runlisted = false;
  std::vector<RunField> runfields;
  // The length of the last line read the usual way.
  size_t lastln = 0;
  long lineno = 0;
  // The stream is read a block at a time into buf; [pos, end) is not yet delivered, nl is the
  // first newline at or after pos (end when there is none), cr likewise the first carriage return,
  // eof tells that the stream has ended. The current line is [lp, lp + ln).
  std::vector<char> buf = std::vector<char>(kBuffer);
  size_t pos = 0, end = 0, nl = 0, cr = 0;
  bool eof = false;
  const char* lp = "";
  size_t ln = 0;
  // The last value of each ID field as read (its length, none before the first) and as
  // normalised.
  static_assert(kMaxIdFields == 3);
  size_t lastlen[kMaxIdFields] = {kNoId, kNoId, kNoId};
  char lastraw[kMaxIdFields][16] = {};
  char lastid[kMaxIdFields][13] = {};
  // Cases with a field that starts beyond the end of its line, and whether the end of the data
  // has said how many there were.
  long shortcases = 0;
  bool shortsummed = false;
  // A new stream (the same file opened again) starts with an empty buffer.
  void newstream() {
    pos = end = nl = cr = 0;
    eof = false;
  }
};

// Whether the n bytes at a and b are equal (n at most 16 mostly: an ID field), read as two
// words that overlap where n is not their size, none beyond the n bytes.
inline bool samebytes(const char* a, const char* b, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n < 4) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, n) == 0;
}

// Copies the n bytes at b to a as samebytes reads them: two words that overlap where n is not
// their size (n at most 16), not through a call.
inline void copybytes(char* a, const char* b, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t w0, w1;
    std::memcpy(&w0, b, 8);
    std::memcpy(&w1, b + n - 8, 8);
    std::memcpy(a, &w0, 8);
    std::memcpy(a + n - 8, &w1, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t w0, w1;
    std::memcpy(&w0, b, 4);
    std::memcpy(&w1, b + n - 4, 4);
    std::memcpy(a, &w0, 4);
    std::memcpy(a + n - 4, &w1, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) a[i] = b[i];
  } else {
    std::memcpy(a, b, n);
  }
}

AsciiState& asciistateanew(RawFileState& rf);

// Whether st is the reader state of the level's stream and statement.
inline bool stateof(const AsciiState* st, const RawFileState& rf) {
  return st && st->fp == rf.fp && !st->items.empty() && st->format.size() == rf.format.size() &&
         samebytes(st->format.data(), rf.format.data(), rf.format.size());
}

// The level's reader state, made anew for a new stream or statement (asciistateanew).
inline AsciiState& asciistate(RawFileState& rf) {
  auto* st = static_cast<AsciiState*>(rf.kindstate.get());
  if (stateof(st, rf)) return *st;
  return asciistateanew(rf);
}

AsciiState& asciistateanew(RawFileState& rf) {
  auto* st = static_cast<AsciiState*>(rf.kindstate.get());
  if (!st || st->fp != rf.fp) {
    rf.kindstate = std::make_shared<AsciiState>();
    st = static_cast<AsciiState*>(rf.kindstate.get());
    st->fp = rf.fp;
  }
  if (st->format != rf.format || (st->items.empty() && !rf.format.empty())) {
    st->format = rf.format;
    st->items.clear();
    st->stepsnids = st->stepsnvals = -1;
    std::string work = rf.format;
    work.push_back('\0');
    char* pos = work.data();
    while (*pos) {
      CachedItem c;
      char* itempos = pos;
      c.item = *formatitem(pos, &c.msgs);
      pos += c.item.consumed;
      c.tail = itempos;
      c.sofar = work.c_str();
      st->items.push_back(std::move(c));
    }
  }
  return *st;
}

// The undelivered bytes to the front of the buffer and the stream's next block behind them.
// A failed read ends the data like the end of the file (readrawline tells them apart).
void fill(FILE* fp, AsciiState& st) {
  char* b = st.buf.data();
  const size_t left = st.end - st.pos;
  if (left > 0 && st.pos > 0) std::memmove(b, b + st.pos, left);
  st.nl = st.nl >= st.pos ? st.nl - st.pos : 0;
  st.cr = st.cr >= st.pos ? st.cr - st.pos : 0;
  st.pos = 0;
  st.end = left;
  // Whole blocks: the C library reads them straight into the buffer, not through its own.
  size_t want = kBuffer - left;
  if (want > kAsciiReadBlock) want -= want % kAsciiReadBlock;
  const size_t got = std::fread(b + left, 1, want, fp);
  if (got == 0) st.eof = true;
  st.end += got;
  // The first newline: none among the bytes kept when nl had reached the end.
  if (st.nl >= left) {
    const void* n = std::memchr(b + left, '\n', got);
    st.nl = n ? static_cast<size_t>(static_cast<const char*>(n) - b) : st.end;
  }
  if (st.cr >= left) {
    const void* r = std::memchr(b + left, '\r', got);
    st.cr = r ? static_cast<size_t>(static_cast<const char*>(r) - b) : st.end;
  }
}

// The first newline of [b + from, b + end) (end when there is none): sixteen places at a time,
// the few left by memchr.
inline size_t findnewline(const char* b, size_t from, size_t end) {
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  while (end - from >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from));
    const unsigned hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, nl)));
    if (hit) return from + static_cast<size_t>(__builtin_ctz(hit));
    from += 16;
  }
#endif
  const void* n = std::memchr(b + from, '\n', end - from);
  return n ? static_cast<size_t>(static_cast<const char*>(n) - b) : end;
}

// Whether the n places at p (16 to 64) hold no newline: sixteen at a time, the last sixteen
// overlapping the ones before.
inline bool nonewline(const char* p, size_t n) {
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  __m128i hit = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), nl);
  for (size_t k = 0; k + 16 < n; k += 16)
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), nl));
  return _mm_movemask_epi8(hit) == 0;
#else
  return std::memchr(p, '\n', n) == nullptr;
#endif
}

// One line of the file without its line end (a newline, a carriage return, or both) into
// [st.lp, st.lp + st.ln); false at the end of the file when nothing could be read. A zero byte is
// data like any other. A line beyond kAsciiLineMax characters (a file that is no text, such as
// /dev/zero) ends the run.
bool readrawline(FILE* fp, AsciiState& st, const std::string& fname) {
  bool any = false;
  for (;;) {
    const char* b = st.buf.data();
    if (st.nl < st.pos) {
      const void* n = std::memchr(b + st.pos, '\n', st.end - st.pos);
      st.nl = n ? static_cast<size_t>(static_cast<const char*>(n) - b) : st.end;
    }
    if (st.cr < st.pos) {
      const void* r = std::memchr(b + st.pos, '\r', st.end - st.pos);
      st.cr = r ? static_cast<size_t>(static_cast<const char*>(r) - b) : st.end;
    }
    // The line ends at the first carriage return or newline.
    const size_t stop = st.cr < st.nl ? st.cr : st.nl;
    if (stop - st.pos > static_cast<size_t>(kAsciiLineMax)) {
      std::printf("\nLine %ld of %s is longer than %d characters\n", st.lineno + 1, fname.c_str(), kAsciiLineMax);
      fatalexit(kExitMessage);
    }
    if (stop < st.end) {
      // A carriage return as the last byte read: whether a newline follows shows in the next block.
      if (b[stop] == '\r' && stop + 1 == st.end && !st.eof) {
        fill(fp, st);
        continue;
      }
      st.lp = b + st.pos;
      st.ln = stop - st.pos;
      st.pos = stop + 1;
      if (b[stop] == '\r' && st.pos < st.end && b[st.pos] == '\n') ++st.pos;
      any = true;
      break;
    }
    if (st.eof) {
      // The last line has no line end.
      if (st.end > st.pos) {
        st.lp = b + st.pos;
        st.ln = st.end - st.pos;
        st.pos = st.end;
        any = true;
      }
      break;
    }
    fill(fp, st);
  }
  if (!any) {
    st.lp = "";
    st.ln = 0;
    // A stream read again after its end (or another opened in its place) reads anew.
    st.newstream();
  }
  // An interrupted read ends like the file, so the end of the file polls too.
  if (!any || (++st.lineno & 1023) == 0) checkinterrupt();
  // A read that failed (not an interruption) is no end of the data: the build would go on with
  // the records read so far and report success.
  if (!any && std::ferror(fp)) fatalexit(kExitEof, fname);
  return any;
}

// readrawline for the usual line: its newline in the buffer, no carriage return before it.
inline bool nextline(FILE* fp, AsciiState& st, const std::string& fname) {
  const char* b = st.buf.data();
  if (st.nl < st.pos && st.pos < st.end) st.nl = findnewline(b, st.pos, st.end);
  if (st.nl >= st.pos && st.nl < st.end && st.cr > st.nl && st.nl - st.pos <= static_cast<size_t>(kAsciiLineMax)) {
    st.lp = b + st.pos;
    st.ln = st.nl - st.pos;
    st.pos = st.nl + 1;
    if ((++st.lineno & 1023) == 0) checkinterrupt();
    return true;
  }
  return readrawline(fp, st, fname);
}

// The statement's items as the steps of a case with nids IDs and nvals values, in the order
// the reading takes them, up to the field that completes a case. A statement with an item that
// prints a message or is refused when read stays with the items (st.plain false).
void plansteps(AsciiState& st, int nids, int nvals) {
  constexpr size_t kMaxSteps = size_t{1} << 16;
  st.steps.clear();
  st.linefields.clear();
  st.runids.clear();
  st.runlisted = false;
  st.runfields.clear();
  st.linevalues = 0;
  st.linereach = 0;
  st.plain = true;
  st.reach = -1;
  st.stepsnids = nids;
  st.stepsnvals = nvals;
  // Where the fields end, once the steps are made.
  struct Reach {
    AsciiState& st;
    ~Reach() {
      if (!st.plain) return;
      long col = 0, end = 0;
      for (const FieldStep& fs : st.steps) {
        if (fs.kind == FieldStep::kLine) return;
        col += fs.width;
        if (fs.kind == FieldStep::kId || fs.kind == FieldStep::kNumber) end = col;
      }
      st.reach = end;
      col = 0;
      int value = 0;
      for (const FieldStep& fs : st.steps) {
        const long from = col;
        col += fs.width;
        switch (fs.kind) {
          case FieldStep::kId: st.linefields.push_back({fs.kind, false, fs.item, fs.width, fs.item, from, col}); break;
          case FieldStep::kNumber:
            st.linefields.push_back(
                {fs.kind, fs.width <= 16, value < st.stepsnvals ? value : -1, fs.width, fs.item, from, col});
            ++value;
            break;
          case FieldStep::kTooManyIds: st.linefields.push_back({fs.kind, false, 0, fs.width, fs.item, from, col}); break;
          default: break;
        }
      }
      st.linevalues = value < st.stepsnvals ? value : st.stepsnvals;
      st.linereach = st.reach > 1 ? st.reach : 1;
      st.runlisted = true;
      for (const LineField& f : st.linefields) {
        const int at = static_cast<int>(&f - st.linefields.data());
        if (f.kind == FieldStep::kId) {
          st.runids.push_back(at);
          continue;
        }
        st.runlisted = st.runlisted && f.kind == FieldStep::kNumber && f.narrow && f.slot >= 0;
        if (st.runlisted) st.runfields.push_back({f.from, f.to, f.width, f.slot, f.item});
      }
    }
  } reach{st};
  int fieldsleft = nvals + nids;
  int nidsread = 0;
  for (size_t k = 0; fieldsleft > 0 && k < st.items.size(); ++k) {
    const CachedItem& ci = st.items[k];
    const FormatItem& it = ci.item;
    const bool widthok = it.type == 5 || it.width <= kAsciiLineMax;
    if (!ci.msgs.empty() || it.type < 1 || it.type > 6 || !widthok || (it.type == 1 && it.width > 12)) {
      st.plain = false;
      return;
    }
    for (int r = 0; r < it.repeat && fieldsleft > 0; ++r) {
      if (st.steps.size() >= kMaxSteps) {
        st.plain = false;
        return;
      }
      const int item = static_cast<int>(k);
      switch (it.type) {
        case 1:
          if (++nidsread > nids) {
            st.steps.push_back({FieldStep::kTooManyIds, it.width, item});
            return;
          }
          st.steps.push_back({FieldStep::kId, it.width, nidsread - 1});
          --fieldsleft;
          break;
        case 5: st.steps.push_back({FieldStep::kLine, it.width, item}); break;
        case 6: st.steps.push_back({FieldStep::kSkip, it.width, item}); break;
        default:
          st.steps.push_back({FieldStep::kNumber, it.width, item});
          --fieldsleft;
          break;
      }
    }
  }
}

}  // namespace

bool asciifieldnumberexact(const char* b, const char* e, double* v) {
  auto [p, ec] = std::from_chars(b, e, *v);
  if (ec == std::errc() && !(p < e && (*p == 'x' || *p == 'X'))) return true;
  std::string s(b, e);
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return end != s.c_str();
}

namespace {

// Whether the four bytes of w (in the order they stand) are all decimal digits.
inline bool fourdigits(uint32_t w) {
  return (w & 0xF0F0F0F0u) == 0x30303030u && ((w + 0x06060606u) & 0xF0F0F0F0u) == 0x30303030u;
}

// The value of four decimal digits d0 d1 d2 d3 (d0 first in memory): d0 d1 and d2 d3 as pairs,
// then the pairs together.
inline uint32_t fourvalue(uint32_t w) {
  uint32_t x = w - 0x30303030u;
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap32(x);
  x = (x * 10 + (x >> 8)) & 0x00FF00FFu;
  return (x & 0xFFu) * 100 + (x >> 16);
}

// The first place of [b, e) that is neither a blank nor a tab (e when there is none).
inline const char* skipblanks(const char* b, const char* e) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  if constexpr (std::endian::native == std::endian::little) {
    while (e - b >= 8) {
      uint64_t w;
      std::memcpy(&w, b, 8);
      const uint64_t blank = zerobytes(w ^ (kOnes * ' ')) | zerobytes(w ^ (kOnes * '\t'));
      const uint64_t other = ~blank & (kOnes * 0x80);
      if (other) return b + (__builtin_ctzll(other) >> 3);
      b += 8;
    }
  }
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  return b;
}

// asciifieldnumber, inlined into the record reader.
inline bool fieldnumber(const char* b, const char* e, double* v) {
  // A plain decimal: an optional minus, digits with at most one point, then nothing that could
  // go on as a number (an exponent or a hexadecimal x). With m < 2^53 and k <= 22 fraction
  // digits, m and 10^k are exact doubles and m / 10^k is one correctly rounded division.
  static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = b;
  const bool minus = p < e && *p == '-';
  if (minus) ++p;
  uint64_t m = 0;
  int digits = 0;
  int frac = -1;
  // The digits before the point, the point, the digits after it; more than 19 digits may wrap m
  // around: such fields go to the exact reader below.
  const auto digit = [&](const char* q) { return static_cast<unsigned>(static_cast<unsigned char>(*q) - '0'); };
  // Four digits at a time where the field has them (the same m: m * 10^4 + their value).
  const auto fours = [&](int* count) {
    uint32_t w;
    while (e - p >= 4) {
      std::memcpy(&w, p, 4);
      if (!fourdigits(w)) break;
      m = m * 10000 + fourvalue(w);
      p += 4;
      *count += 4;
    }
  };
  fours(&digits);
  for (; p < e && digit(p) <= 9; ++p, ++digits) m = m * 10 + digit(p);
  if (p < e && *p == '.') {
    frac = 0;
    ++p;
    const char* from = p;
    fours(&frac);
    for (; p < e && digit(p) <= 9; ++p, ++frac) m = m * 10 + digit(p);
    digits += static_cast<int>(p - from);
  }
  if (digits == 0 || digits > 19 || m >= (uint64_t{1} << 53) || frac > 22 ||
      (p < e && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X'))) {
    // Through a value of its own, so that the caller's may stay in a register.
    double t = 0.0;
    const bool ok = asciifieldnumberexact(b, e, &t);
    *v = t;
    return ok;
  }
  double x = static_cast<double>(m);
  if (frac > 0) x /= kPow10[frac];
  *v = minus ? -x : x;
  return true;
}


// A statement without an A item reads no unit ID: every case would get the blank ID, and the
// build would find no unit of its records. Refused before the first case is used.
void refusenoidfield(const AsciiState& st, const RawFileState& rf) {
  for (const CachedItem& c : st.items)
    if (c.item.type == 1) return;
  std::printf("\nThe format %s of %s has no ID field: the unit ID must be read as character data (an A item).\n",
              rf.format.c_str(), rf.fname.c_str());
  fatalexit(kExitMessage);
}

[[noreturn]] void toomanyids(int nids) {
  std::printf(rawreaders.asciiwording == 1 ? "\nThere should only be %d ID field(s) specified!\n"
                                           : "\nThere should only be %d ID field specified!\n",
              nids);
  fatalexit(kExitMessage);
}

// ID field f of a case, its characters [b, e), into id. The records of a unit repeat its IDs:
// a field is normalised only when it differs from the one read last.
// (An ID field has at most 12 places.)
[[gnu::noinline]] void newidfieldat(AsciiState& st, int f, const char* b, size_t n, char* id) {
  normnamefield(b, n, st.lastid[f]);
  copyslot(id, st.lastid[f]);
  copybytes(st.lastraw[f], b, n);
  st.lastlen[f] = n;
}

[[gnu::always_inline]] inline void idfieldat(AsciiState& st, int f, const char* b, const char* e, char* id) {
  const size_t n = static_cast<size_t>(e - b);
  if (st.lastlen[f] == n && samebytes(st.lastraw[f], b, n))
    copyslot(id, st.lastid[f]);
  else
    newidfieldat(st, f, b, n, id);
}

// The value of a number field of item k, its characters [b, e): missingval when it is blank;
// a field that holds no number ends the run.
double numberfieldat(const AsciiState& st, size_t k, const char* b, const char* e) {
  b = skipblanks(b, e);
  // A blank field holds no value.
  if (b == e || *b == '\0') return missingval;
  double v;
  if (!fieldnumber(b, e, &v)) {
    std::printf(rawreaders.asciiwording == 1 ? "\nData do not match format at %s\n"
                                             : "\n\nData do not match format at %s\n",
                st.items[k].tail.c_str());
    fatalexit(kExitMessage);
  }
  return v;
}

// The fields of a case on one line that holds them all (plain steps with a reach), each at its
// column: the first st.linevalues values. Without Ids the ID fields are passed over (the caller
// knows them to repeat the last case's characters).
template <bool Ids = true>
[[gnu::always_inline]] inline void plainfields(AsciiState& st, double* values, int nids, IdSlots ids) {
  const char* const lp = st.lp;
  // Whether 16 bytes of the buffer stand before every field's end.
  [[maybe_unused]] const bool deep = lp - st.buf.data() >= 16;
  for (const LineField& f : st.linefields) {
    if (f.kind == FieldStep::kNumber) {
      double v;
#if defined(__SSE2__)
      // A field of at most 16 places is taken whole when it is written the usual way.
      if (!f.narrow || (!deep && f.to < 16) || !asciiwholefield(lp + f.to, f.width, &v))
#endif
        v = numberfieldat(st, static_cast<size_t>(f.item), lp + f.from, lp + f.to);
      if (f.slot >= 0) values[f.slot] = v;
    } else if (f.kind == FieldStep::kId) {
      if constexpr (Ids) idfieldat(st, f.slot, lp + f.from, lp + f.to, ids[f.slot]);
    } else {
      toomanyids(nids);
    }
  }
}

// The length of the line at pos of the buffer b ([.., end), its first carriage return at or
// after pos at cr) when it is a usual one: whole in the buffer (its newline there, no carriage
// return before it) and at least reach long; 0 for any other line, which the general reader
// takes. Finds the line's newline (nl) on the way; lastln is the last line's length.
[[gnu::always_inline]] inline size_t leanat(const char* b, size_t pos, size_t end, size_t cr, size_t lastln,
                                            size_t reach, size_t& nl) {
  if (nl < pos && pos < end) {
    // Lines of one length: the newline where the last line's length puts it, and none before.
    const size_t at = pos + lastln;
    if (lastln >= 16 && lastln <= 64 && at < end && b[at] == '\n' && nonewline(b + pos, lastln))
      nl = at;
    else
      nl = findnewline(b, pos, end);
  }
  const size_t ln = nl - pos;
  if (nl >= pos && nl < end && cr > nl && ln >= reach && ln <= static_cast<size_t>(kAsciiLineMax)) return ln;
  return 0;
}

// leanat for the stream's next line.
[[gnu::always_inline]] inline size_t leanline(AsciiState& st) {
  return leanat(st.buf.data(), st.pos, st.end, st.cr, st.lastln, static_cast<size_t>(st.linereach), st.nl);
}

// Makes the usual line of length ln (leanline) the current one.
[[gnu::always_inline]] inline void takeline(AsciiState& st, size_t ln) {
  st.lp = st.buf.data() + st.pos;
  st.ln = ln;
  st.lastln = ln;
  st.pos = st.nl + 1;
  if ((++st.lineno & 1023) == 0) checkinterrupt();
}
}  // namespace

bool asciifieldnumber(const char* b, const char* e, double* v) { return fieldnumber(b, e, v); }

void asciistreambuffer(FILE* fp, int level) {
  // One buffer per raw-file level, living as long as the program: a level's stream is closed
  // before the level's next file is opened.
  constexpr size_t kStreamBuffer = kAsciiReadBlock;
  constexpr int kLevels = static_cast<int>(sizeof(MdmCreateSettings::raw) / sizeof(RawFileState));
  static char buffers[kLevels][kStreamBuffer];
  if (fp && level >= 0 && level < kLevels) {
    std::setvbuf(fp, buffers[level], _IOFBF, kStreamBuffer);
    // A stream opened at the address of one closed before it reads from its own start.
    if (auto* st = static_cast<AsciiState*>(createsettings.raw[level].kindstate.get())) st->newstream();
  }
}

int readasciirecord(double* values, int level, char* id) {
  return readasciirecord(values, level, 1, reinterpret_cast<IdSlots>(id));
}

namespace {

// readasciirecord for every case: nids in 1 to kMaxIdFields, the ID slots blank.
[[gnu::noinline]] int readcase(double* values, int level, int nids, IdSlots ids) {
  RawFileState& rf = createsettings.raw[level];
  FILE* fp = rf.fp;
  const int nvals = rf.nvars > 0 ? rf.nvars : 0;
  // Values from the first one not read on are missing.
  const auto missingfrom = [&](int first) {
    for (int i = first; i < nvals; ++i) values[i] = missingval;
  };
  if (!fp) {
    missingfrom(0);
    return -1;
  }
  AsciiState& st = asciistate(rf);

  // A case starts on its first non-empty line; empty lines between cases (or at the end of
  // the file) are no cases.
  do {
    if (!nextline(fp, st, rf.fname)) {
      if (st.shortcases > 1 && !st.shortsummed)
        std::printf("Warning: %ld lines of %s end before the fields of the format do.\n", st.shortcases,
                    rf.fname.c_str());
      st.shortsummed = true;
      missingfrom(0);
      return -1;
    }
  } while (st.ln == 0);

  if (st.stepsnids != nids || st.stepsnvals != nvals) {
    refusenoidfield(st, rf);
    plansteps(st, nids, nvals);
  }

  int nval = 0;
  size_t col = 0;
  long shortline = 0;  // the first line of the case that ends before a field starts
  // The characters of the next field [b, e); places beyond the line end read as blanks.
  auto take = [&](int width, const char** b, const char** e) {
    if (col >= st.ln && width > 0 && shortline == 0) shortline = st.lineno;
    size_t from = col < st.ln ? col : st.ln;
    size_t to = col + static_cast<size_t>(width);
    if (to > st.ln) to = st.ln;
    *b = st.lp + from;
    *e = st.lp + (to > from ? to : from);
    col += static_cast<size_t>(width);
  };
  // ID field f of the case, its characters [b, e).
  auto idfield = [&](int f, int width) {
    const char *b, *e;
    take(width, &b, &e);
    idfieldat(st, f, b, e, ids[f]);
  };
  auto numberfield = [&](int width, size_t k) {
    const char *b, *e;
    take(width, &b, &e);
    const double v = numberfieldat(st, k, b, e);
    if (nval < nvals) values[nval] = v;
    ++nval;
  };

  if (st.plain && st.reach >= 0 && st.ln >= static_cast<size_t>(st.reach)) {
    // Every field lies within the line: each at its column.
    plainfields(st, values, nids, ids);
    missingfrom(st.linevalues);
    return 0;
  }
  missingfrom(0);
  if (st.plain) {
    for (const FieldStep& fs : st.steps) {
      switch (fs.kind) {
        case FieldStep::kId: idfield(fs.item, fs.width); break;
        case FieldStep::kNumber: numberfield(fs.width, static_cast<size_t>(fs.item)); break;
        case FieldStep::kSkip: col += static_cast<size_t>(fs.width); break;
        case FieldStep::kLine:
          if (!readrawline(fp, st, rf.fname)) return -1;
          col = 0;
          break;
        case FieldStep::kTooManyIds: toomanyids(nids);
      }
    }
  } else {
    int fieldsleft = nvals + nids;
    int nidsread = 0;
    for (size_t k = 0; fieldsleft > 0 && k < st.items.size(); ++k) {
      const CachedItem& ci = st.items[k];
      const FormatItem& it = ci.item;
      if (!ci.msgs.empty()) std::fputs(ci.msgs.c_str(), stdout);
      if (it.type != 5 && it.type != 0 && it.width > kAsciiLineMax) {
        std::printf("Field width %d is above %d characters\n", it.width, kAsciiLineMax);
        fatalexit(kExitMessage);
      }
      for (int r = 0; r < it.repeat && fieldsleft > 0; ++r) {
        switch (it.type) {
          case 1: {
            if (it.width > 12) {
              std::printf("id must be 12 or fewer characters\n");
              fatalexit(kExitMessage);
            }
            const int f = nidsread++;
            if (nidsread > nids) toomanyids(nids);
            idfield(f, it.width);
            --fieldsleft;
            break;
          }
          case 2:
          case 3:
          case 4:
            numberfield(it.width, k);
            --fieldsleft;
            break;
          case 5:
            if (!readrawline(fp, st, rf.fname)) return -1;
            col = 0;
            break;
          case 6:
            col += static_cast<size_t>(it.width);
            break;
          default:
            // The statement as parsed so far, its letters upper-cased.
            std::printf("problem with format\n%s\n", ci.sofar.c_str());
            r = it.repeat;  // the item is passed over
            break;
        }
      }
    }
  }
  // A line cut short reads as blanks (missing values): say so, so that no value is lost unseen.
  if (shortline > 0 && st.shortcases++ == 0)
    std::printf("Warning: line %ld of %s ends before the fields of the format do; they are read as missing.\n",
                shortline, rf.fname.c_str());
  return 0;
}

// The usual line of length ln (leanline) taken as one case: its fields into values and ids, the
// values no field gives missing.
[[gnu::always_inline]] inline void leancase(AsciiState& st, size_t ln, double* values, int nvals, int nids,
                                            IdSlots ids) {
  takeline(st, ln);
  plainfields(st, values, nids, ids);
  for (int i = st.linevalues; i < nvals; ++i) values[i] = missingval;
}

}  // namespace

int readasciirecord(double* values, int level, int nids, IdSlots ids) {
  RawFileState& rf = createsettings.raw[level];
  if (nids < 1) nids = 1;
  if (nids > kMaxIdFields) nids = kMaxIdFields;
  for (int k = 0; k < nids; ++k) std::memcpy(ids[k], blankname.c, 13);
  // The usual case: plain steps planned for this stream, statement and case, and the next line
  // whole in the buffer (its newline there, no carriage return before it) and holding every
  // field. Anything else (nothing taken yet) goes the general way.
  const int nvals = rf.nvars > 0 ? rf.nvars : 0;
  auto* st = static_cast<AsciiState*>(rf.kindstate.get());
  if (rf.fp && stateof(st, rf) && st->linereach > 0 && st->stepsnids == nids && st->stepsnvals == nvals) {
    const size_t ln = leanline(*st);
    if (ln > 0) {
      leancase(*st, ln, values, nvals, nids, ids);
      return 0;
    }
  }
  return readcase(values, level, nids, ids);
}

namespace {

// The narrow number fields (runfields) of the line at line into v, as the runs and blocks convert
// them; Deep: 16 bytes of the buffer stand before every field. False when a value is not finite
// (only the general conversion gives one): the caller ends its run or block with that case, so
// that the case's checks come before anything a later line could stop the build with.
template <bool Deep>
[[gnu::always_inline]] inline bool convertlisted(AsciiState& st, const RunField* listed, size_t nlisted,
                                                 const char* line, double* v) {
  bool finite = true;
  for (size_t i = 0; i < nlisted; ++i) {
    const RunField& f = listed[i];
    double x;
#if defined(__SSE2__)
    if ((!Deep && f.to < 16) || !asciiwholefield(line + f.to, f.width, &x))
#endif
    {
      x = numberfieldat(st, static_cast<size_t>(f.item), line + f.from, line + f.to);
      finite = finite && std::isfinite(x);
    }
    v[f.slot] = x;
  }
  return finite;
}

// Whether the first n values are finite.
inline bool finitevalues(const double* v, int n) {
  bool finite = true;
  for (int i = 0; i < n; ++i) finite = finite && std::isfinite(v[i]);
  return finite;
}

// readasciicases where the fields other than the IDs are narrow number fields that keep their
// values (runlisted): each ID normalised straight into its slot (the IDs of such cases mostly
// differ from line to line), the numbers as the runs convert them; the last case's IDs are left
// as the last ones read.
size_t caselines(AsciiState& st, double* values, size_t stride, size_t most, int nvals, int nids, IdSlots ids) {
  const char* const b = st.buf.data();
  const RunField* const listed = st.runfields.data();
  const size_t nlisted = st.runfields.size();
  const size_t nidf = st.runids.size();
  const int filled = st.linevalues;
  size_t k = 0;
  for (; k < most; ++k) {
    const size_t ln = leanline(st);
    if (ln == 0) break;
    takeline(st, ln);
    const char* const lp = st.lp;
    double* const v = values + k * stride;
    const IdSlots slots = ids + k * static_cast<size_t>(nids);
    for (int i = 0; i < nids; ++i) std::memcpy(slots[i], blankname.c, 13);
    for (size_t i = 0; i < nidf; ++i) {
      const LineField& f = st.linefields[static_cast<size_t>(st.runids[i])];
      normnamefield(lp + f.from, static_cast<size_t>(f.to - f.from), slots[f.slot]);
    }
    const bool finite = lp - b >= 16 ? convertlisted<true>(st, listed, nlisted, lp, v)
                                     : convertlisted<false>(st, listed, nlisted, lp, v);
    for (int i = filled; i < nvals; ++i) v[i] = missingval;
    if (!finite) {
      ++k;
      break;
    }
  }
  if (k > 0) {
    const IdSlots last = ids + (k - 1) * static_cast<size_t>(nids);
    for (size_t i = 0; i < nidf; ++i) {
      const LineField& f = st.linefields[static_cast<size_t>(st.runids[i])];
      const size_t n = static_cast<size_t>(f.to - f.from);
      std::memcpy(st.lastraw[f.slot], st.lp + f.from, n);
      st.lastlen[f.slot] = n;
      std::memcpy(st.lastid[f.slot], last[f.slot], 13);
    }
  }
  return k;
}

}  // namespace

size_t readasciicases(double* values, size_t stride, size_t most, int level, int nids, IdSlots ids) {
  RawFileState& rf = createsettings.raw[level];
  const int nvals = rf.nvars > 0 ? rf.nvars : 0;
  auto* st = static_cast<AsciiState*>(rf.kindstate.get());
  // readasciirecord's usual case, line after line.
  if (nids < 1 || nids > kMaxIdFields || !rf.fp || !stateof(st, rf) || st->linereach <= 0 || st->stepsnids != nids ||
      st->stepsnvals != nvals)
    return 0;
  if (st->runlisted) return caselines(*st, values, stride, most, nvals, nids, ids);
  size_t k = 0;
  for (; k < most; ++k) {
    const size_t ln = leanline(*st);
    if (ln == 0) break;
    double* const v = values + k * stride;
    const IdSlots slots = ids + k * static_cast<size_t>(nids);
    for (int i = 0; i < nids; ++i) std::memcpy(slots[i], blankname.c, 13);
    leancase(*st, ln, v, nvals, nids, slots);
    if (!finitevalues(v, st->linevalues)) {
      ++k;
      break;
    }
  }
  return k;
}

namespace {

// plainfields for the case of another ID that ends a run, out of the run's loop: once a unit, its
// ID fields normalised anew.
[[gnu::noinline]] void nextidcase(AsciiState& st, double* values, int nids, IdSlots ids) {
  plainfields(st, values, nids, ids);
}

// readasciirun's lines with NI ID fields (idf, their lengths idlen): the run as long as the
// line at pos is a usual one (leanline's test) and repeats the last case's ID characters. The
// stream's place is kept in locals for the run and stored back when it ends (and before the
// interrupt poll), as the line-by-line steps would leave it.
template <int NI>
size_t runlines(AsciiState& st, const LineField* const* idf, const size_t* idlen, double* values, size_t stride,
                size_t most, int nvals, IdSlots nextids, bool* next) {
  const char* const b = st.buf.data();
  const bool uselist = st.runlisted;
  const RunField* const listed = st.runfields.data();
  const size_t nlisted = st.runfields.size();
  const char* idraw[NI];
  size_t idfrom[NI], idn[NI];
  for (int i = 0; i < NI; ++i) {
    idraw[i] = st.lastraw[idf[i]->slot];
    idfrom[i] = static_cast<size_t>(idf[i]->from);
    idn[i] = idlen[i];
  }
  const size_t end = st.end, cr = st.cr;
  const size_t reach = static_cast<size_t>(st.linereach);
  const int filled = st.linevalues;
  size_t pos = st.pos, nl = st.nl, lastln = st.lastln;
  long lineno = st.lineno;
  const char* lp = nullptr;
  const auto store = [&] {
    st.pos = pos;
    st.nl = nl;
    st.lastln = lastln;
    st.lineno = lineno;
    if (lp) {
      st.lp = lp;
      st.ln = lastln;
    }
  };
  // Lines of one length: the newline where the last line's length puts it and none before it,
  // no carriage return up to it, and a length the lean test takes (steady) pass that test.
  const size_t limit = cr < end ? cr : end;
  const size_t shortest = reach > 16 ? reach : 16;
  static_assert(kAsciiLineMax >= 64);
  bool steady = lastln >= shortest && lastln <= 64;
  // Makes the usual line of length ln at pos the current one (takeline's steps).
  const auto take = [&](size_t ln) {
    lp = b + pos;
    if (ln != lastln) {
      lastln = ln;
      steady = lastln >= shortest && lastln <= 64;
    }
    pos = nl + 1;
    if ((++lineno & 1023) == 0) {
      store();
      checkinterrupt();
    }
  };
  size_t k = 0;
  for (; k < most; ++k) {
    size_t ln;
    const size_t at = pos + lastln;
    if (steady && nl < pos && at < limit && b[at] == '\n' && nonewline(b + pos, lastln)) {
      nl = at;
      ln = lastln;
    } else if ((ln = leanat(b, pos, end, cr, lastln, reach, nl)) == 0) {
      break;
    }
    bool same = true;
    for (int i = 0; i < NI; ++i) same = same && samebytes(idraw[i], b + pos + idfrom[i], idn[i]);
    double* v = values + k * stride;
    if (!same) {
      if (nextids) {
        // The usual line of another ID, read as readasciirecord reads it, behind the run.
        take(ln);
        for (int i = 0; i < NI; ++i) std::memcpy(nextids[i], blankname.c, 13);
        store();
        nextidcase(st, v, NI, nextids);
        for (int i = filled; i < nvals; ++i) v[i] = missingval;
        *next = true;
      }
      break;
    }
    take(ln);
    bool finite;
    if (uselist) {
      finite = lp - b >= 16 ? convertlisted<true>(st, listed, nlisted, lp, v)
                            : convertlisted<false>(st, listed, nlisted, lp, v);
    } else {
      store();
      plainfields<false>(st, v, NI, nullptr);
      finite = finitevalues(v, filled);
    }
    for (int i = filled; i < nvals; ++i) v[i] = missingval;
    // A case with a value that is not finite ends the run: its checks come first.
    if (!finite) {
      ++k;
      break;
    }
  }
  store();
  return k;
}

}  // namespace

size_t readasciirun(double* values, size_t stride, size_t most, int level, IdSlots nextids, bool* next) {
  if (next) *next = false;
  if (!next) nextids = nullptr;
  RawFileState& rf = createsettings.raw[level];
  const int nvals = rf.nvars > 0 ? rf.nvars : 0;
  auto* st = static_cast<AsciiState*>(rf.kindstate.get());
  if (!rf.fp || !stateof(st, rf) || st->linereach <= 0 || st->stepsnvals != nvals) return 0;
  // The ID fields, each read before (a case has been read with these steps).
  const size_t nids = st->runids.size();
  if (nids == 0 || nids > static_cast<size_t>(kMaxIdFields) || st->stepsnids != static_cast<int>(nids)) return 0;
  const LineField* idf[kMaxIdFields];
  size_t idlen[kMaxIdFields];
  for (size_t i = 0; i < nids; ++i) {
    idf[i] = &st->linefields[static_cast<size_t>(st->runids[i])];
    idlen[i] = static_cast<size_t>(idf[i]->to - idf[i]->from);
    if (st->lastlen[idf[i]->slot] != idlen[i]) return 0;
  }
  static_assert(kMaxIdFields == 3);
  switch (nids) {
    case 1: return runlines<1>(*st, idf, idlen, values, stride, most, nvals, nextids, next);
    case 2: return runlines<2>(*st, idf, idlen, values, stride, most, nvals, nextids, next);
    default: return runlines<3>(*st, idf, idlen, values, stride, most, nvals, nextids, next);
  }
}

}  // namespace veq
