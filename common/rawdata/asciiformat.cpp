#include "common/rawdata/asciiformat.h"

#include <cctype>
#include <charconv>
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

// A piece of a file read at once: the longest line, its line end and the terminating zero.
constexpr size_t kChunk = static_cast<size_t>(kAsciiLineMax) + 2;

// The reader state of one ASCII file: its statement, parsed once, and the lines read so far.
struct AsciiState {
  FILE* fp = nullptr;
  std::string format;
  std::vector<CachedItem> items;
  long lineno = 0;
  // Lines come from the stream a piece at a time into chunk (kChunk bytes, every byte past the
  // piece read holding a newline, so that the piece's length shows even when it holds zero
  // bytes); [cursor, chunklen) is not yet delivered. The current line is [lp, lp + ln): in the
  // chunk, or in longline when it spans two pieces.
  std::vector<char> chunk = std::vector<char>(kChunk, '\n');
  size_t chunklen = 0;
  size_t cursor = 0;
  std::string longline;
  const char* lp = "";
  size_t ln = 0;
  // The last value of each ID field as read and as normalised.
  bool haveid[kMaxIdFields] = {};
  std::string lastraw[kMaxIdFields];
  char lastid[kMaxIdFields][13] = {};
  // Cases with a field that starts beyond the end of its line, and whether the end of the data
  // has said how many there were.
  long shortcases = 0;
  bool shortsummed = false;
};

AsciiState& asciistate(RawFileState& rf) {
  auto* st = static_cast<AsciiState*>(rf.kindstate.get());
  if (!st || st->fp != rf.fp) {
    rf.kindstate = std::make_shared<AsciiState>();
    st = static_cast<AsciiState*>(rf.kindstate.get());
    st->fp = rf.fp;
  }
  if (st->format != rf.format || (st->items.empty() && !rf.format.empty())) {
    st->format = rf.format;
    st->items.clear();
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

// The next piece of the stream into st.chunk: up to its first newline, kChunk - 1 bytes at most.
// fgets puts a zero behind what it read and leaves the rest of the chunk as it was (newlines):
// the first zero followed by a newline is that terminating zero, unless the piece itself holds
// a zero (then the terminating zero is the last zero of the chunk). False at the end of the file
// or on a failed read (whose piece is dropped, as the end of the data).
bool refill(FILE* fp, AsciiState& st) {
  char* b = st.chunk.data();
  std::memset(b, '\n', st.chunklen + 1 < kChunk ? st.chunklen + 1 : kChunk);
  st.chunklen = 0;
  st.cursor = 0;
  if (!std::fgets(b, static_cast<int>(kChunk), fp)) {
    std::memset(b, '\n', kChunk);
    return false;
  }
  const size_t i = static_cast<size_t>(static_cast<const char*>(std::memchr(b, '\0', kChunk)) - b);
  size_t n = i;
  if (i + 1 < kChunk && b[i + 1] != '\n') {
    // A zero inside the piece: the terminating one is the last.
    n = kChunk - 1;
    while (b[n] != '\0') --n;
  } else if (i + 2 < kChunk && b[i + 1] == '\n' && b[i + 2] == '\0') {
    // The piece ends with a zero and its newline.
    n = i + 2;
  }
  st.chunklen = n;
  return n > 0;
}

// One line of the file without its line end (newline, carriage return or both) into
// [st.lp, st.lp + st.ln); false at the end of the file when nothing could be read. A line beyond
// kAsciiLineMax characters (a file that is no text, such as /dev/zero) ends the run.
bool readrawline(FILE* fp, AsciiState& st, const std::string& fname) {
  bool any = false;
  bool spans = false;
  for (;;) {
    if (st.cursor >= st.chunklen && !refill(fp, st)) break;
    any = true;
    const char* b = st.chunk.data();
    const char* s = b + st.cursor;
    const char* end = b + st.chunklen;
    // A piece holds a newline only as its last byte; carriage returns may end lines inside it.
    const char* stop = static_cast<const char*>(std::memchr(s, '\r', static_cast<size_t>(end - s)));
    if (!stop) stop = end[-1] == '\n' ? end - 1 : end;
    const size_t seg = static_cast<size_t>(stop - s);
    if ((spans ? st.longline.size() : 0) + seg > static_cast<size_t>(kAsciiLineMax)) {
      std::printf("\nLine %ld of %s is longer than %d characters\n", st.lineno + 1, fname.c_str(), kAsciiLineMax);
      fatalexit(kExitMessage);
    }
    if (stop == end) {
      // No line end in this piece: the line goes on in the next.
      if (!spans) st.longline.clear();
      st.longline.append(s, seg);
      spans = true;
      st.cursor = st.chunklen;
      continue;
    }
    st.cursor = static_cast<size_t>(stop - b) + 1;
    if (*stop == '\r') {
      if (st.cursor < st.chunklen) {
        if (b[st.cursor] == '\n') ++st.cursor;
      } else {
        const int d = getc_unlocked(fp);
        if (d != '\n' && d != EOF) std::ungetc(d, fp);
      }
    }
    if (spans) {
      st.longline.append(s, seg);
    } else {
      st.lp = s;
      st.ln = seg;
    }
    break;
  }
  if (spans) {
    st.lp = st.longline.data();
    st.ln = st.longline.size();
  } else if (!any) {
    st.lp = "";
    st.ln = 0;
  }
  // An interrupted read ends like the file, so the end of the file polls too.
  if (!any || (++st.lineno & 1023) == 0) checkinterrupt();
  // A read that failed (not an interruption) is no end of the data: the build would go on with
  // the records read so far and report success.
  if (!any && std::ferror(fp)) fatalexit(kExitEof, fname);
  return any;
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

bool asciifieldnumber(const char* b, const char* e, double* v) {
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
  for (; p < e; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (d <= 9) {
      if (++digits > 19) return asciifieldnumberexact(b, e, v);
      m = m * 10 + d;
      if (frac >= 0) ++frac;
    } else if (*p == '.' && frac < 0) {
      frac = 0;
    } else {
      break;
    }
  }
  if (digits == 0 || m >= (uint64_t{1} << 53) || frac > 22 ||
      (p < e && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X')))
    return asciifieldnumberexact(b, e, v);
  double x = static_cast<double>(m);
  if (frac > 0) x /= kPow10[frac];
  *v = minus ? -x : x;
  return true;
}

void asciistreambuffer(FILE* fp, int level) {
  // One buffer per raw-file level, living as long as the program: a level's stream is closed
  // before the level's next file is opened.
  constexpr size_t kStreamBuffer = size_t{1} << 18;
  constexpr int kLevels = static_cast<int>(sizeof(MdmCreateSettings::raw) / sizeof(RawFileState));
  static char buffers[kLevels][kStreamBuffer];
  if (fp && level >= 0 && level < kLevels) std::setvbuf(fp, buffers[level], _IOFBF, kStreamBuffer);
}

int readasciirecord(double* values, int level, char* id) {
  return readasciirecord(values, level, 1, reinterpret_cast<IdSlots>(id));
}

int readasciirecord(double* values, int level, int nids, IdSlots ids) {
  RawFileState& rf = createsettings.raw[level];
  FILE* fp = rf.fp;
  const int nvals = rf.nvars > 0 ? rf.nvars : 0;
  if (nids < 1) nids = 1;
  if (nids > kMaxIdFields) nids = kMaxIdFields;
  for (int i = 0; i < nvals; ++i) values[i] = missingval;
  for (int k = 0; k < nids; ++k) std::memcpy(ids[k], blankname.c, 13);
  if (!fp) return -1;
  AsciiState& st = asciistate(rf);

  // A case starts on its first non-empty line; empty lines between cases (or at the end of
  // the file) are no cases.
  do {
    if (!readrawline(fp, st, rf.fname)) {
      if (st.shortcases > 1 && !st.shortsummed)
        std::printf("Warning: %ld lines of %s end before the fields of the format do.\n", st.shortcases,
                    rf.fname.c_str());
      st.shortsummed = true;
      return -1;
    }
  } while (st.ln == 0);

  int fieldsleft = nvals + nids;
  int nval = 0;
  int nidsread = 0;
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
          if (nidsread > nids) {
            std::printf(rawreaders.asciiwording == 1 ? "\nThere should only be %d ID field(s) specified!\n"
                                                     : "\nThere should only be %d ID field specified!\n",
                        nids);
            fatalexit(kExitMessage);
          }
          char* id = ids[f];
          const char *b, *e;
          take(it.width, &b, &e);
          // The records of a unit repeat its IDs: a field is compared as read and normalised
          // only when it changes.
          const size_t n = static_cast<size_t>(e - b);
          if (st.haveid[f] && st.lastraw[f].size() == n && std::memcmp(st.lastraw[f].data(), b, n) == 0) {
            std::memcpy(id, st.lastid[f], 13);
          } else {
            std::memcpy(id, blankname.c, 13);
            std::memcpy(id, b, n);
            normname(12, id);
            st.lastraw[f].assign(b, n);
            std::memcpy(st.lastid[f], id, 13);
            st.haveid[f] = true;
          }
          --fieldsleft;
          break;
        }
        case 2:
        case 3:
        case 4: {
          const char *b, *e;
          take(it.width, &b, &e);
          while (b < e && (*b == ' ' || *b == '\t')) ++b;
          double v;
          if (b == e || *b == '\0') {
            // A blank field holds no value.
            v = missingval;
          } else if (!asciifieldnumber(b, e, &v)) {
            std::printf(rawreaders.asciiwording == 1 ? "\nData do not match format at %s\n"
                                                     : "\n\nData do not match format at %s\n",
                        ci.tail.c_str());
            fatalexit(kExitMessage);
          }
          if (nval < nvals) values[nval] = v;
          ++nval;
          --fieldsleft;
          break;
        }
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
  // A line cut short reads as blanks (missing values): say so, so that no value is lost unseen.
  if (shortline > 0 && st.shortcases++ == 0)
    std::printf("Warning: line %ld of %s ends before the fields of the format do; they are read as missing.\n",
                shortline, rf.fname.c_str());
  return 0;
}

}  // namespace veq
