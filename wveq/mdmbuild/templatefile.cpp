#include "wveq/mdmbuild/templatefile.h"

#include <strings.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/mdm/mdmtemplate.h"
#include "common/rawdata/stattransfer.h"
#include "common/rawdata/templatelines.h"
#include "wveq/mdmbuild/formatcheck.h"
#include "wveq/mdmbuild/rawdict.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

namespace wveq {

using veq::haskey;

namespace {

// A relative file name in a template names a file in the template's folder: the build and the
// dialog find it there whichever folder the front end runs in. The names of a template in the
// current folder stay as written.
std::string intemplatefolder(const std::string& name) {
  namespace fs = std::filesystem;
  if (name.empty() || name[0] == '/') return name;
  const fs::path folder = fs::path(paths.templatepath).parent_path();
  if (folder.empty()) return name;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec && fs::equivalent(folder, cwd, ec)) return name;
  return (folder / name).lexically_normal().string();
}

std::string fmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

const char* kindword(int kind) {
  switch (kind) {
    case kKindAscii: return "ascii";
    case kKindSystat: return "systat";
    case kKindSas: return "sas";
    case kKindSpss: return "spss";
    case kKindStata: return "stata";
    case kKindOther: return "other";
    default: return "";
  }
}

// The keyword stem of a slot's count and format lines. VEQZUK names its level-2, row and column
// slots by their own words, as its console program reads them.
std::string countword(int type, int slot) {
  if (type == kZuk2 || type == kZuk3 || type == kVeqzuk) return slotword(type, slot);
  return "l" + std::to_string(slot + 1);
}

// The ID word of the i-th ID (0-based) of a slot's block.
std::string idword(int type, int i) {
  if (type == kZuk2 || type == kZuk3) return i == 0 ? "rowid:" : i == 1 ? "colid:" : "clusid:";
  if (type == kVeqzuk) return i == 0 ? "level2id:" : i == 1 ? "rowid:" : "colid:";
  return "level" + std::to_string(mtype.nlevels - i) + "id:";
}

void line(FILE* fp, const std::string& s) { std::fprintf(fp, "%s\r\n", s.c_str()); }

bool hasselection(const RawFileDict& d) {
  if (d.rawnvars <= 0) return false;
  for (int i = 0; i < d.rawnvars && static_cast<size_t>(i) < d.marks.size(); ++i)
    if (d.marks[static_cast<size_t>(i)] != 0) return true;
  return false;
}

}  // namespace

int writemdmtemplate(MdmForm& form) {
  const int type = mtype.modeltype;
  const int nl = mtype.nlevels;
  MdmBuildSpec& b = buildspec;
  paths.mdmpath = form.mdmname;
  if (paths.mdmpath.empty()) {
    showmsg(kMsgNoMdmName);
    return 0;
  }
  for (int s = 0; s < nl; ++s) {
    if (!hasselection(b.dict[static_cast<size_t>(s)])) {
      showmsg(fmt(kMsgChooseVars, s + 1));
      return 0;
    }
  }
  if (paths.templatepath.empty()) {
    paths.templatepath = kTempTemplate;
    form.templatename = kTempTemplate;
  }
  if (!checklevelformat(form)) return 0;
  FILE* fp = openwhole(paths.templatepath);
  if (!fp) {
    showmsg(kMsgCannotOpenTemplate);
    paths.templatepath.clear();
    form.templatename.clear();
    return 0;
  }
  const bool ascii = b.rawtype == kKindAscii;
  const bool cross = mtype.iscross;
  line(fp, templateheader(type));
  if (mtype.ishier) line(fp, fmt("mdmtype:%d", b.mdmtype));
  line(fp, std::string("rawdattype:") + kindword(b.rawtype));
  auto fileline = [&](const std::string& word, int slot, bool suffix) {
    std::string s = word + "fname:" + paths.rawpaths[static_cast<size_t>(slot)];
    if (suffix && b.rawtype == kKindOther) s += " /" + b.sttype;
    line(fp, s);
  };
  fileline("l1", 0, true);
  for (int s = 1; s < nl; ++s) fileline(cross ? slotword(type, s) : "l" + std::to_string(s + 1), s, true);
  if (!cross && b.spatialfile == 1) fileline("spatcorr", 2, false);
  if (ascii) {
    for (int s = 0; s < nl; ++s)
      line(fp, fmt("num%svar:%ld", countword(type, s).c_str(), static_cast<long>(b.dict[static_cast<size_t>(s)].rawnvars)));
    for (int s = 0; s < nl; ++s)
      line(fp, countword(type, s) + "format:" + b.levelformats[static_cast<size_t>(s)]);
  }
  // The occasion files of NOKT and NOKT2 hold no missing level-1 data and keep no deletion time:
  // their programs read neither line, so neither is written for them.
  const bool occasions = type == kNokt || type == kNokt2;
  if (occasions) {
  } else if (b.l1missing == 0) {
    line(fp, "l1missing:n");
  } else if (!ascii) {
    line(fp, "l1missing:y");
  } else {
    const int n1 = b.dict[0].rawnvars;
    auto code = [&](int i) { return static_cast<size_t>(i) < b.missingcodes.size() ? b.missingcodes[static_cast<size_t>(i)] : 0.0; };
    if (b.missingdiffer == 1) {
      line(fp, "l1missing:y/DIFFERENT");
      for (int i = 0; i < n1; ++i) line(fp, fmt("%lf", code(i)));
    } else {
      line(fp, "l1missing:y/SAME");
      line(fp, fmt("%lf", code(0)));
    }
  }
  if (!occasions) line(fp, b.deletenow != 0 ? "timeofdeletion:now" : "timeofdeletion:analysis");
  line(fp, "mdmname:" + paths.mdmpath);
  for (int s = 0; s < nl; ++s) {
    const RawFileDict& d = b.dict[static_cast<size_t>(s)];
    const std::string word = cross && s > 0 ? slotword(type, s) : "l" + std::to_string(s + 1);
    line(fp, "*begin " + word + "vars");
    if (ascii) {
      for (int i = 0; i < d.rawnvars; ++i) line(fp, d.name(i));
    } else {
      for (int k = 0; k < 3; ++k) {
        if (!rawidflags[static_cast<size_t>(s)].id[k]) continue;
        for (int i = 0; i < d.rawnvars; ++i)
          if (d.marks[static_cast<size_t>(i)] == -(k + 1)) {
            line(fp, idword(type, k) + d.name(i));
            break;
          }
      }
      for (int i = 0; i < d.rawnvars; ++i)
        if (d.marks[static_cast<size_t>(i)] == kMarkMdm) line(fp, d.name(i));
    }
    line(fp, "*end " + word + "vars");
  }
  if (type == kNokt || type == kNokt2) {
    line(fp, "*begin indicvars");
    const RawFileDict& d = b.dict[0];
    for (int i = 0; i < d.rawnvars; ++i) {
      const bool ind = static_cast<size_t>(i) < b.indicatormarks.size() && b.indicatormarks[static_cast<size_t>(i)] == 1;
      if (ind && (ascii || d.marks[static_cast<size_t>(i)] == kMarkMdm)) line(fp, d.name(i));
    }
    line(fp, "*end indicvars");
  }
  if (b.spatialfile == 1) {
    const RawFileDict& d = b.dict[2];
    line(fp, "*begin spatcorrvars");
    if (!ascii)
      for (int i = 0; i < d.rawnvars; ++i)
        if (d.marks[static_cast<size_t>(i)] == kMarkId1) line(fp, "level2id:" + d.name(i));
    for (int i = 0; i < d.rawnvars; ++i)
      if (ascii || d.marks[static_cast<size_t>(i)] == kMarkMdm) line(fp, d.name(i));
    line(fp, "*end spatcorrvars");
  }
  if (!closewhole(fp)) {
    showmsg(kMsgCannotOpenTemplate);
    return 0;
  }
  return 1;
}

bool readtextline(std::string& line, size_t size, FILE* fp) {
  line.clear();
  for (size_t n = 0; n < size; ++n) {
    const int c = std::fgetc(fp);
    if (c == EOF) return false;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
  return false;
}

namespace {

// The reading of one template: its lines, the position in them, and where a stop leaves it.
struct TemplateReader {
  std::vector<std::string> lines;
  size_t at = 0;
  int type = 0;
  int nl = 0;
  bool quirkcounts = false;  // a VEQZUK template that numbers its slots 2-4 as row, col, clus
  bool fileseen[kMaxLevels] = {};
  bool next(std::string& s) {
    if (at >= lines.size()) return false;
    s = lines[at++];
    return true;
  }
};

// Slot of a keyword stem (after "NUM", before "FORMAT", "FNAME", "VARS"): "L1".."L4", "ROW",
// "COL", "CLUS", "SPATCORR"; -1 for none. files: the stem of a file name or a variable block
// (VEQZUK's row and column are slots 3 and 4 there).
int stemslot(const TemplateReader& r, const std::string& stem, bool files) {
  if (stem.size() == 2 && (stem[0] == 'L' || stem[0] == 'l') && stem[1] >= '1' && stem[1] <= '4') return stem[1] - '1';
  const bool vz = r.type == kVeqzuk && (files || !r.quirkcounts);
  if (strcasecmp(stem.c_str(), "ROW") == 0) return vz ? 2 : 1;
  if (strcasecmp(stem.c_str(), "COL") == 0) return vz ? 3 : 2;
  if (strcasecmp(stem.c_str(), "CLUS") == 0) return 3;
  if (files && strcasecmp(stem.c_str(), "SPATCORR") == 0) return 2;
  return -1;
}

// A keyword line "<prefix><stem><suffix>...": the stem's slot and the value after the keyword.
bool stemkey(const TemplateReader& r, const std::string& s, const char* prefix, const char* suffix, bool files,
             int* slot, std::string* stem, std::string* value) {
  static const char* const kStems[] = {"L1", "L2", "L3", "L4", "ROW", "COL", "CLUS", "SPATCORR"};
  for (const char* st : kStems) {
    const std::string key = std::string(prefix) + st + suffix;
    if (!haskey(s, key.c_str())) continue;
    const int sl = stemslot(r, st, files);
    if (sl < 0) return false;
    *slot = sl;
    *stem = st;
    *value = s.substr(key.size());
    return true;
  }
  return false;
}

std::string firstword(const std::string& s) {
  std::string t = veq::lstrip(s);
  size_t e = t.find_first_of(" \t");
  if (e != std::string::npos) t.resize(e);
  return t;
}

int finddictvar(const RawFileDict& d, const std::string& name) {
  for (int i = 0; i < d.rawnvars && static_cast<size_t>(i) < d.varnames.size(); ++i)
    if (strncasecmp(d.varnames[static_cast<size_t>(i)].c, name.c_str(), 8) == 0 &&
        (name.size() >= 8 || std::strlen(d.varnames[static_cast<size_t>(i)].c) == name.size()))
      return i;
  return -1;
}

// Number of ID lines a block of a statistics-package file begins with.
int blockids(const TemplateReader& r, const std::string& stem) {
  const std::string s = stem;
  if (s == "L1") return r.type == kVeqzuk ? 1 : r.nl - 1;
  if (s == "L2") return r.nl - 1;
  if (s == "L3") return r.nl - 2;
  if (s == "COL") return r.type == kVeqzuk ? 1 : r.nl - 2;
  return 1;
}

// The mark an ID line gives, or 0 when the line is no ID line of the family.
int idmark(const TemplateReader& r, const std::string& s, size_t* keylen) {
  struct Key {
    const char* key;
    int mark;
  };
  std::vector<Key> keys;
  if (r.type == kZuk2 || r.type == kZuk3) {
    keys = {{"rowid:", -1}, {"colid:", -2}, {"clusid:", -3}};
  } else if (r.type == kVeqzuk) {
    keys = {{"level2id:", -1}, {"rowid:", -2}, {"colid:", -3}};
  } else {
    keys = {{"level4id:", -(r.nl + 1 - 4)}, {"level3id:", -(r.nl + 1 - 3)}, {"level2id:", -(r.nl + 1 - 2)}};
  }
  for (const Key& k : keys)
    if (haskey(s, k.key) && k.mark < 0 && k.mark >= -3) {
      *keylen = std::strlen(k.key);
      return k.mark;
    }
  return 0;
}

// Reads a variable block; false after its message.
bool readblock(TemplateReader& r, int slot, const std::string& stem) {
  MdmBuildSpec& b = buildspec;
  RawFileDict& d = b.dict[static_cast<size_t>(slot)];
  const std::string endline = "*END " + stem + "VARS";
  const bool ascii = b.rawtype == kKindAscii;
  std::string s;
  if (ascii) {
    allocrawvars(true, slot);
  } else {
    const int want = blockids(r, stem);
    int got = 0;
    while (got < want) {
      if (!r.next(s)) {
        showmsg(fmt(kMsgNotEnoughIds, stem.c_str()));
        return false;
      }
      size_t kl = 0;
      const int mark = idmark(r, s, &kl);
      if (mark == 0) continue;
      const std::string name = firstword(s.substr(kl));
      const int i = finddictvar(d, name);
      if (i < 0) {
        showmsg(fmt(kMsgVarNotFound, name.c_str()));
        return false;
      }
      d.marks[static_cast<size_t>(i)] = mark;
      ++got;
    }
  }
  int filled = 0;
  for (;;) {
    if (!r.next(s)) {
      showmsg(fmt(kMsgDidNotFind, endline.c_str()));
      return false;
    }
    if (haskey(s, endline.c_str())) return true;
    const std::string name = firstword(s);
    if (name.empty()) continue;
    if (name.size() > 12) {
      showmsg(fmt(kMsgNameTooLong, name.c_str()));
      return false;
    }
    if (ascii) {
      if (filled < d.rawnvars) {
        std::strncpy(d.varnames[static_cast<size_t>(filled)].c, name.c_str(), 12);
        d.marks[static_cast<size_t>(filled)] = kMarkMdm;
        ++filled;
      }
    } else {
      const int i = finddictvar(d, name);
      if (i < 0) {
        showmsg(fmt(kMsgVarNotFound, name.c_str()));
        return false;
      }
      d.marks[static_cast<size_t>(i)] = kMarkMdm;
    }
  }
}

bool readindicators(TemplateReader& r) {
  MdmBuildSpec& b = buildspec;
  const RawFileDict& d = b.dict[0];
  b.indicatormarks.assign(static_cast<size_t>(d.rawnvars > 0 ? d.rawnvars : 0), 0);
  b.ntime = 0;
  std::string s;
  for (;;) {
    if (!r.next(s)) {
      showmsg(fmt(kMsgDidNotFind, "*END INDICVARS"));
      return false;
    }
    if (haskey(s, "*END INDICVARS")) return true;
    const std::string name = firstword(s);
    if (name.empty()) continue;
    const int i = finddictvar(d, name);
    if (i < 0) {
      showmsg(fmt(kMsgVarNotFound, name.c_str()));
      return false;
    }
    if (b.indicatormarks[static_cast<size_t>(i)] == 0) ++b.ntime;
    b.indicatormarks[static_cast<size_t>(i)] = 1;
  }
}

// Reads the keyword lines; false after a message.
bool readkeywords(TemplateReader& r) {
  MdmBuildSpec& b = buildspec;
  std::string s;
  while (r.next(s)) {
    if (s.empty() || s[0] == ' ' || s[0] == '#') continue;
    int slot = -1;
    std::string stem, value;
    if (haskey(s, "L1MISSING:")) {
      const char c = veq::upperat(s, 10);
      if (c == 'N') {
        b.l1missing = 0;
      } else if (c == 'Y') {
        b.l1missing = 1;
        if (b.rawtype != kKindAscii) continue;
        if (b.dict[0].rawnvars == 0) {
          showmsg(kMsgFileFirst);
          return false;
        }
        const std::string rest = s.size() > 11 ? s.substr(11) : "";
        int ncodes;
        if (rest.size() >= 5 && rest[0] == '/' && strncasecmp(rest.c_str() + 1, "SAME", 4) == 0) {
          b.missingdiffer = 0;
          ncodes = 1;
        } else if (rest.size() >= 10 && rest[0] == '/' && strncasecmp(rest.c_str() + 1, "DIFFERENT", 9) == 0) {
          b.missingdiffer = 1;
          ncodes = b.dict[0].rawnvars;
        } else {
          showmsg(kMsgBadMissing);
          return false;
        }
        b.nmissingcodes = b.dict[0].rawnvars;
        b.missingcodes.assign(static_cast<size_t>(b.nmissingcodes), 0.0);
        for (int i = 0; i < ncodes; ++i) {
          std::string c2;
          if (!r.next(c2)) break;
          const double v = std::strtod(c2.c_str(), nullptr);
          if (b.missingdiffer == 0)
            for (double& m : b.missingcodes) m = v;
          else
            b.missingcodes[static_cast<size_t>(i)] = v;
        }
      }
    } else if (haskey(s, "TIMEOFDELETION:")) {
      const char c = veq::upperat(s, 15);
      if (c == 'N') b.deletenow = 1;
      if (c == 'A') b.deletenow = 0;
    } else if (haskey(s, "VKNOWN:")) {
      if (veq::upperat(s, 7) == 'Y') {
        showmsg(kMsgTemplateVknown);
        return false;
      }
    } else if (haskey(s, "GROWTHMODEL:")) {
      const char c = veq::upperat(s, 12);
      if (mtype.ishier && c == 'N') b.mdmtype = 0;
      if (mtype.ishier && c == 'Y') b.mdmtype = 1;
    } else if (haskey(s, "MDMTYPE:")) {
      const int v = std::atoi(s.c_str() + 8);
      if (mtype.ishier) b.mdmtype = v >= 1 && v <= 3 ? v : 0;
    } else if (haskey(s, "RAWDATTYPE:")) {
      const std::string v = s.substr(11);
      int kind = kKindNone;
      if (haskey(v, "ASCII")) kind = kKindAscii;
      else if (haskey(v, "SYSTAT")) kind = kKindSystat;
      else if (haskey(v, "SAS")) kind = kKindSas;
      else if (haskey(v, "SPSS")) kind = kKindSpss;
      else if (haskey(v, "STAT")) kind = kKindStata;
      else if (haskey(v, "OTHER")) kind = kKindOther;
      if (kind == kKindNone) {
        showmsg(kMsgUnknownKind);
        return false;
      }
      if (b.rawtype != kKindNone && (b.rawtype == kKindAscii) != (kind == kKindAscii)) {
        showmsg(kMsgNoSwitch);
        return false;
      }
      b.rawtype = kind;
    } else if (haskey(s, "MDMNAME:")) {
      paths.mdmpath = intemplatefolder(veq::lstrip(s.substr(8)));
    } else if (stemkey(r, s, "NUM", "VAR:", false, &slot, &stem, &value)) {
      b.dict[static_cast<size_t>(slot)].rawnvars = std::atoi(value.c_str());
    } else if (stemkey(r, s, "", "FORMAT:", false, &slot, &stem, &value)) {
      if (b.rawtype == kKindNone) {
        showmsg(kMsgKindFirst);
        return false;
      }
      b.levelformats[static_cast<size_t>(slot)] = value;
    } else if (stemkey(r, s, "", "FNAME:", true, &slot, &stem, &value)) {
      if (b.rawtype == kKindNone) {
        showmsg(kMsgKindFirst);
        return false;
      }
      std::string path = veq::lstrip(value);
      const bool spatial = stem == "SPATCORR";
      if (spatial) b.spatialfile = 1;
      if (b.rawtype == kKindOther && !(spatial && path.find(" /") == std::string::npos)) {
        std::string name, keyword;
        if (!veq::stsplitname(path, name, keyword) || veq::sttypecode(keyword.c_str()) < 0) {
          showmsg(kMsgBadStType);
          return false;
        }
        b.sttype = keyword;
        b.sttypeid = veq::sttypecode(keyword.c_str());
        path = name;
      }
      path = intemplatefolder(path);
      paths.rawpaths[static_cast<size_t>(slot)] = path;
      r.fileseen[slot] = true;
      if (b.rawtype == kKindSystat || b.rawtype == kKindSas || b.rawtype == kKindSpss || b.rawtype == kKindStata) {
        if (!readkinddict(b.rawtype, slot, path)) {
          showmsg("Cannot open " + path);
          return false;
        }
      } else if (b.rawtype == kKindOther) {
        if (!readstdict(slot, path, b.sttypeid)) return false;
      }
    } else if (haskey(s, "*BEGIN INDICVARS")) {
      if (r.type != kNokt && r.type != kNokt2) {
        showmsg(kMsgIndicOnlyNokt);
        return false;
      }
      if (b.rawtype == kKindNone || !r.fileseen[0]) {
        showmsg(kMsgFileFirst);
        return false;
      }
      if (!readindicators(r)) return false;
    } else if (stemkey(r, s, "*BEGIN ", "VARS", true, &slot, &stem, &value)) {
      if (b.rawtype == kKindNone || !r.fileseen[slot]) {
        showmsg(kMsgFileFirst);
        return false;
      }
      if (!readblock(r, slot, stem)) return false;
    }
  }
  return true;
}

void fillform(MdmForm& form) {
  const MdmBuildSpec& b = buildspec;
  form.templatename = paths.templatepath;
  form.mdmname = paths.mdmpath;
  for (int s = 0; s < kMaxLevels; ++s) {
    form.files[static_cast<size_t>(s)] = s < mtype.nlevels || (s == 2 && b.spatialfile) ? paths.rawpaths[static_cast<size_t>(s)] : "";
    if (b.rawtype == kKindAscii) {
      form.formats[static_cast<size_t>(s)] = b.levelformats[static_cast<size_t>(s)];
      form.nvars[static_cast<size_t>(s)] = b.dict[static_cast<size_t>(s)].rawnvars;
    }
  }
  if (b.rawtype != kKindAscii && !mtype.ismulti) {
    form.missingyes = b.l1missing == 1;
    form.delmaking = form.missingyes && b.deletenow != 0;
    form.delanalysis = form.missingyes && b.deletenow == 0;
  }
  form.spatial = b.spatialfile == 1;
  if (mtype.ishier) form.structure = b.mdmtype;
}

}  // namespace

int loadmdmtemplate(MdmForm& form) {
  MdmBuildSpec& b = buildspec;
  b.l1missing = 0;
  b.deletenow = 1;
  b.missingdiffer = 0;
  b.spatialfile = 0;
  b.mdmtype = 0;
  auto fail = [&]() {
    paths.templatepath.clear();
    form.templatename.clear();
    return 0;
  };
  FILE* fp = std::fopen(paths.templatepath.c_str(), "rb");
  if (!fp) {
    showmsg(kMsgCannotOpenTemplate);
    return fail();
  }
  TemplateReader r;
  std::string s;
  bool more = true;
  while (more) {
    more = readtextline(s, kTemplateLineMax, fp);
    // The last line may end without a line feed; a line longer than the limit ends the reading.
    if (more || (std::feof(fp) && !s.empty() && s.size() < kTemplateLineMax)) {
      if (!s.empty() && s.back() == '\r') s.pop_back();
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
      r.lines.push_back(s);
    }
  }
  std::fclose(fp);
  int type = 0;
  if (!r.lines.empty())
    for (int t = 1; t <= 8; ++t)
      if (haskey(r.lines[0], templateheader(t))) type = t;
  if (type == 0) {
    showmsg(kMsgIncompatible);
    return fail();
  }
  if (type != mtype.modeltype) {
    showmsg(fmt(kMsgWrongFamily, templateprogram(type)));
    return fail();
  }
  r.type = type;
  r.nl = mtype.nlevels;
  r.at = 1;
  for (const auto& l : r.lines)
    if (haskey(l, "NUMCLUSVAR:") || haskey(l, "CLUSFORMAT:")) r.quirkcounts = true;
  for (auto& d : b.dict) d.rawnvars = 0;
  if (!readkeywords(r)) return fail();
  fillform(form);
  return 1;
}

}  // namespace wveq
