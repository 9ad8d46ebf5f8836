/*
 * Turns a layout of column blocks and a series of records into one residual file in any of five
 * formats. openresidfile copies the layout into a ResidFile and writes what comes before the data,
 * writeresidrecord adds one record per call, and closeresidfile writes the end marks, corrects a
 * binary head where needed and closes the handle. The calls must come in that order, with
 * uniqueresidcolumns before them, because the column names are written at opening. Missing values
 * travel as flags in each ResidCell, which the row writers turn into the mark of their format.
 */
#include "common/resid/residfile.h"

#include <algorithm>
#include <cstring>

#include "common/io/binio.h"
#include "common/io/outfiles.h"
#include "common/run/runinit.h"
#include "common/io/statfiles.h"
#include "common/base/strfmt.h"
#include "common/run/fatal.h"
#include "common/base/version.h"

namespace veq {

bool residbinary(int kind) { return kind == kResidSpss || kind == kResidStata; }

ResidCell residvalue(double v) {
  // The number stays in v whatever the flags say; each row writer tests only its own flag, so a
  // caller can mark a cell missing for one format and not for another.
  return ResidCell{v, ismissing(v) ? kResidNaText | kResidNaSpss | kResidNaStata : 0u};
}

ResidCell residstat(double v) {
  ResidCell c = residvalue(v);
  // The dot is added to the -99 flag, not put in its place: freerow tests the dot first, while
  // textrow looks only at kResidNaText and still writes -99.
  if (c.na) c.na |= kResidDot;
  return c;
}

std::vector<std::string> residnames(const ResidLayout& layout) {
  std::vector<std::string> n;
  for (const ResidBlock& b : layout.blocks)
    for (const ResidColumn& c : b.cols) n.push_back(c.name);
  return n;
}

std::string residfreefield(const std::string& s) {
  if (s.find_first_of(",\"") == std::string::npos) return s;
  std::string t = "\"";
  // The field x,"y" becomes "x,""y""", so a reader can tell a quote inside the field from the one
  // that ends it.
  for (char c : s) t += c == '"' ? std::string("\"\"") : std::string(1, c);
  return t + "\"";
}

std::string residheaderline(const ResidLayout& layout) {
  std::string t;
  for (const std::string& s : residnames(layout)) t += residfreefield(s) + ",";
  // Each name brought a comma with it, so the last comma gives way to the line end. Without
  // columns the text stays empty and no blank line is written.
  if (!t.empty()) t.back() = '\n';
  return t;
}

std::string residcut(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  std::string t = s.substr(a);
  // With "  AB CD" the leading blanks are gone by now and the cut falls after B, giving "AB". When
  // no blank follows, find returns npos and substr keeps the whole rest.
  return t.substr(0, t.find(' '));
}

void uniqueresidcolumns(std::vector<ResidBlock>& blocks, int kind, const std::string& file) {
  std::vector<std::string> names;
  for (const auto& b : blocks)
    for (const auto& c : b.cols) names.push_back(c.name);
  size_t maxlen = kind == kResidFree ? 64 : 8;
  std::vector<std::string> u = uniquenames(names, maxlen);
  // i runs on across block borders in the order in which names was filled, so u[i] always belongs
  // to the column c at hand.
  size_t i = 0;
  for (auto& b : blocks)
    for (auto& c : b.cols) {
      if (u[i] != c.name) {
        std::printf("Note: column name %s is used twice in %s; the later one is named %s\n",
                    residcut(c.name).substr(0, 8).c_str(), file.c_str(), u[i].c_str());
        c.name = u[i];
      }
      ++i;
    }
}

std::string residnamelines(const std::vector<std::string>& names, const char* fmt) {
  std::string t;
  for (size_t i = 0; i < names.size(); ++i) {
    t += strfmt(fmt, names[i].c_str());
    // With 14 names the line end follows the 7th only; the second test leaves the end after the
    // 14th to the caller, as inputnames does.
    if ((i + 1) % 7 == 0 && i + 1 < names.size()) t += "\n";
  }
  return t;
}

namespace {

void puttext(FILE* fp, const std::string& t) { put_bytes(fp, t.data(), t.size()); }

std::vector<std::string> blocknames(const ResidBlock& b) {
  std::vector<std::string> n;
  for (const ResidColumn& c : b.cols) n.push_back(c.name);
  return n;
}

// true when a block after block b has columns.
bool morefrom(const ResidLayout& l, size_t b) {
  for (size_t k = b + 1; k < l.blocks.size(); ++k)
    if (!l.blocks[k].cols.empty()) return true;
  return false;
}

// The INPUT names of the blocks after the head, each block from a new line.
void inputnames(std::string& t, const ResidLayout& l, bool systat) {
  // Block 0 is left out because its names already stand in systatinput or sasinput, which the
  // caller put into the text.
  for (size_t b = 1; b < l.blocks.size(); ++b) {
    const ResidBlock& k = l.blocks[b];
    if (k.cols.empty() && !k.nameswhenempty) continue;
    const char* fmt = systat ? k.systatname : k.sasname;
    std::vector<std::string> names = blocknames(k);
    if (k.sevens) {
      t += residnamelines(names, fmt);
    } else {
      for (const std::string& s : names) t += strfmt(fmt, s.c_str());
    }
    t += "\n";
  }
}

void writesystat(const ResidFile& f) {
  const ResidLayout& l = f.layout;
  std::string save = l.text.systatsave.empty() ? strfmt("RESFIL%d", l.level) : l.text.systatsave;
  std::string t = "BASIC\nSAVE " + save + "\nINPUT (" + l.text.systatinput;
  inputnames(t, l, true);
  t += "),(" + l.text.systatformat;
  if (l.text.systatmore) {
    if (morefrom(l, 0)) t += "/,";
    t += "\n";
  }
  for (size_t b = 1; b < l.blocks.size(); ++b) {
    const ResidBlock& k = l.blocks[b];
    int n = static_cast<int>(k.cols.size());
    if (n == 0 && !k.formatwhenempty) continue;
    if (k.slashed) {
      for (int g = 0; g < valuegroups(n); ++g) t += strfmt("%2ld*#11/", static_cast<long>(groupcount(n, g)));
    } else {
      t += systatgroups(n);
      // The slash separates this block's items from those of a later block, so the last block with
      // columns gets none.
      if (morefrom(l, b)) t += "/";
    }
    t += ",\n";
  }
  t += ")\n" + l.text.systatrecode + "RUN\n";
  puttext(f.fp, t);
}

void writesas(const ResidFile& f) {
  const ResidLayout& l = f.layout;
  std::string data = l.text.sasdataset.empty() ? strfmt("resfil%d", l.level) : l.text.sasdataset;
  std::string t = "libname dir \".\";\ndata dir." + data + ";\ninfile cards;\nINPUT (" + l.text.sasinput;
  inputnames(t, l, false);
  t += ") (" + l.text.sasformat;
  int line = 2;
  for (size_t b = 1; b < l.blocks.size(); ++b) {
    const ResidBlock& k = l.blocks[b];
    int n = static_cast<int>(k.cols.size());
    if (n == 0 && !k.formatwhenempty) continue;
    t += sasgroups(n, line, k.saswidth) + "\n";
  }
  t += ");\n" + l.text.sasrecode + "cards;\n";
  puttext(f.fp, t);
}

void writespss(ResidFile& f, long ncases) {
  const ResidLayout& l = f.layout;
  std::vector<SavVariable> vars;
  for (const ResidBlock& b : l.blocks)
    for (const ResidColumn& c : b.cols) {
      SavVariable v = savnumeric(c.name, c.longname);
      v.declaremissing = c.spssmissing;
      v.missingvalue = c.spssmissingvalue;
      if (c.role == ResidRole::Id || c.role == ResidRole::Count) v.format = kSavF80;
      if (c.role == ResidRole::Id && !l.numericids) {
        // A text ID takes 12 characters: a string slot and its continuation.
        v.type = 12;
        v.format = kSavA12;
        v.declaremissing = false;
        vars.push_back(v);
        SavVariable cont;
        cont.type = -1;
        cont.declaremissing = false;
        vars.push_back(cont);
        continue;
      }
      if (c.role == ResidRole::Id) f.idformatat.push_back(static_cast<long>(vars.size()));
      vars.push_back(v);
    }
  makesavnames(vars);
  // Until here idformatat holds positions in vars; now each becomes the file offset that
  // closeresidfile seeks to when a wide ID needs another format.
  for (long& at : f.idformatat) at = savformatat(vars, static_cast<size_t>(at));
  f.idwidth.assign(f.idformatat.size(), 0);
  writesavdict(f.fp, l.product, kVersionNumber, static_cast<int32_t>(ncases), vars, runtime);
}

void writestata(const ResidFile& f, long nobs) {
  const ResidLayout& l = f.layout;
  std::vector<DtaVariable> vars;
  for (const ResidBlock& b : l.blocks)
    for (const ResidColumn& c : b.cols) {
      DtaVariable v{c.name, kDtaDouble, "%9.3g"};
      if (c.role == ResidRole::Id) {
        // binaryrow writes 12 characters for a text ID, so this type and the width there must
        // change together.
        v.type = l.numericids ? kDtaDouble : 12;
        v.format = l.numericids ? "%12.0f" : "%12s";
      } else if (c.role == ResidRole::Count) {
        v.type = kDtaLong;
        v.format = "%9.0f";
      }
      vars.push_back(v);
    }
  writedtadict(f.fp, l.statarelease, static_cast<int32_t>(nobs), vars);
}

double textvalue(const ResidCell& c) { return c.na & kResidNaText ? -99.0 : c.v; }

void freerow(const ResidFile& f, const ResidRecord& r) {
  std::string line;
  if (f.layout.numericids)
    for (double id : r.numids) line += strfmt(f.layout.freeidfmt, id) + ",";
  else
    for (const std::string& id : r.charids) line += residfreefield(id) + ",";
  // A negative count leaves the field out altogether, while a count of 0 is written.
  if (r.count >= 0) line += strfmt("%ld,", r.count);
  for (const auto& b : r.blocks)
    for (const ResidCell& c : b) line += c.na & kResidDot ? std::string(".,") : strfmt("%lf,", textvalue(c));
  if (!line.empty()) line.back() = '\n';
  puttext(f.fp, line);
}

void textrow(const ResidFile& f, const ResidRecord& r) {
  FILE* fp = f.fp;
  const ResidLayout& l = f.layout;
  // Either kind of ID fills at least 12 places. A text ID is aligned right and cut after 12
  // characters; a longer number is not cut and widens the line.
  if (l.numericids)
    for (double id : r.numids) std::fprintf(fp, "%12.0lf", id);
  else
    for (const std::string& id : r.charids) std::fprintf(fp, "%12.12s", id.c_str());
  if (r.count >= 0) std::fprintf(fp, l.countfmt, r.count);
  const char* headfmt = l.blocks.empty() ? "%11.5lf" : l.blocks[0].textfmt;
  if (!r.blocks.empty())
    for (const ResidCell& c : r.blocks[0]) std::fprintf(fp, headfmt, textvalue(c));
  std::fputs("\n", fp);
  std::vector<double> v;
  for (size_t b = 1; b < r.blocks.size(); ++b) {
    v.clear();
    for (const ResidCell& c : r.blocks[b]) v.push_back(textvalue(c));
    // A record may hold more blocks than the layout describes; the extra ones take the default
    // format.
    const char* fmt = b < l.blocks.size() ? l.blocks[b].textfmt : "%11.5lf";
    putgroupedvalues(fp, static_cast<int>(v.size()), v.data(), fmt);
  }
}

// A text ID of an SPSS file: without its leading and trailing blanks, whole (a blank inside
// belongs to the ID: "R 01" and "R 02" are two units).
std::string spssid(const std::string& id) {
  size_t a = id.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  return id.substr(a, id.find_last_not_of(' ') - a + 1);
}

// Binary rows have no separators, so a record must hold exactly the IDs, count and values that the
// dictionary declared, in that order; one value more or less shifts everything after it.
void binaryrow(const ResidFile& f, const ResidRecord& r) {
  FILE* fp = f.fp;
  bool spss = f.layout.kind == kResidSpss;
  if (f.layout.numericids) {
    for (size_t k = 0; k < r.numids.size(); ++k) {
      put_f64(fp, r.numids[k]);
      // idwidth is filled for SPSS only, so this test also skips Stata files. The ID 1234567890
      // gives a width of 10, and a minus sign counts as a place.
      if (k < f.idwidth.size())
        f.idwidth[k] = std::max(f.idwidth[k], static_cast<int>(strfmt("%.0f", r.numids[k]).size()));
    }
  } else {
    for (const std::string& id : r.charids) {
      // The 16 bytes fill the two eight-byte slots, string and continuation, that writespss
      // declares for a text ID.
      if (spss) putsavtext(fp, spssid(id), 16);
      else putdtatext(fp, id, 12);
    }
  }
  if (r.count >= 0) {
    if (spss) put_f64(fp, static_cast<double>(r.count));
    else put_i32(fp, static_cast<int32_t>(r.count));
  }
  for (const auto& b : r.blocks)
    for (const ResidCell& c : b) {
      if (spss) put_f64(fp, c.na & kResidNaSpss ? missingval : c.v);
      else put_f64(fp, c.na & kResidNaStata ? dtamissing : c.v);
    }
}

}  // namespace

ResidFile openresidfile(const std::string& name, const ResidLayout& layout, long nrecords) {
  ResidFile f;
  // The copy keeps the format pointers, such as textfmt and countfmt, not their characters, so
  // those texts must live until the last record is written.
  f.layout = layout;
  f.fp = openoutput(name, residbinary(layout.kind) ? "wb" : "w");
  f.declared = nrecords;
  switch (layout.kind) {
    case kResidFree:
      if (layout.freeheader && !layout.freeastext) puttext(f.fp, residheaderline(layout));
      break;
    case kResidSystat: writesystat(f); break;
    case kResidSas: writesas(f); break;
    case kResidSpss: writespss(f, nrecords); break;
    default: writestata(f, nrecords);
  }
  return f;
}

void writeresidrecord(const ResidFile& f, const ResidRecord& r) {
  // Counted for each kind, since closeresidfile compares it with the declared number.
  ++f.written;
  switch (f.layout.kind) {
    case kResidFree:
      if (f.layout.freeastext) textrow(f, r);
      else freerow(f, r);
      break;
    case kResidSystat:
    case kResidSas: textrow(f, r); break;
    default: binaryrow(f, r);
  }
}

void closeresidfile(ResidFile& f) {
  // fp is cleared at the end, so closing the same object twice does nothing.
  if (!f.fp) return;
  if (f.layout.kind == kResidSas) puttext(f.fp, ";\n");
  if (f.layout.kind == kResidSystat) puttext(f.fp, "~\n");
  // If 100 cases were declared and 97 written, the head is changed to 97; when the numbers agree
  // it is left alone.
  if (f.layout.countwritten && residbinary(f.layout.kind) && f.written != f.declared) {
    // The case count stands at byte 80 of an SPSS head and at byte 6 of a Stata head.
    long at = f.layout.kind == kResidSpss ? 80 : 6;
    if (std::fseek(f.fp, at, SEEK_SET) != 0) fatalexit(kExitDiskFull, outputtarget(f.fp));
    put_i32(f.fp, static_cast<int32_t>(f.written));
    if (std::fseek(f.fp, 0, SEEK_END) != 0) fatalexit(kExitDiskFull, outputtarget(f.fp));
  }
  // A numeric ID of more places than F8.0 shows gets a print and write format as wide as its
  // widest value.
  for (size_t k = 0; k < f.idformatat.size() && k < f.idwidth.size(); ++k) {
    if (f.idwidth[k] <= 8) continue;
    if (std::fseek(f.fp, f.idformatat[k], SEEK_SET) != 0) fatalexit(kExitDiskFull, outputtarget(f.fp));
    // The print and write formats lie side by side, four bytes each, so one seek serves both puts.
    put_i32(f.fp, savwholeformat(f.idwidth[k]));
    put_i32(f.fp, savwholeformat(f.idwidth[k]));
    if (std::fseek(f.fp, 0, SEEK_END) != 0) fatalexit(kExitDiskFull, outputtarget(f.fp));
  }
  closeoutput(f.fp);
  f.fp = nullptr;
}

}  // namespace veq
