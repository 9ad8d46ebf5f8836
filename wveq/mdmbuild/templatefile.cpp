#include "wveq/mdmbuild/templatefile.h"

#include <strings.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "common/mdm/mdmtemplate.h"
#include "common/mdm/templatekeys.h"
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

std::string templatefolder() {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(paths.templatepath).parent_path();
  if (folder.empty()) return {};
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec && fs::equivalent(folder, cwd, ec)) return {};
  const fs::path whole = fs::absolute(folder, ec);
  return (ec ? folder : whole).lexically_normal().string();
}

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

namespace {

// A name the dialog takes in the front end's folder, as the build, which runs in the template's
// folder, finds it: by its whole path when that folder is another one.
std::string fromtemplatefolder(const std::string& name) {
  namespace fs = std::filesystem;
  if (name.empty() || name[0] == '/' || templatefolder().empty()) return name;
  std::error_code ec;
  const fs::path whole = fs::absolute(name, ec);
  return ec ? name : whole.lexically_normal().string();
}

// The MDM name a template gets: the one it was read with when that still names the same file
// from the template's folder (a relative name stays relative, and the template keeps working when
// its folder moves); the name shown for it, taken in the front end's folder, when the template is
// saved in another folder; else the name as the dialog has it, which a relative name puts beside
// the template.
std::string writtenname(const std::string& name) {
  const MdmBuildSpec& b = buildspec;
  if (b.readmdmname.empty()) return name;
  if (intemplatefolder(b.readmdmname) == name) return b.readmdmname;
  return name == b.readmdmshown ? fromtemplatefolder(name) : name;
}

std::string fmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

using veq::TemplateKeyword;
using veq::TplFile;
using veq::TplKey;

// The template keywords of the current family; the slots of the build are the files of its
// table (VEQZUK: level 1, level 2, rows, columns; ZUK2 and ZUK3: level 1, rows, columns,
// clusters; the others one a level, VEQ2's spatial neighbours in slot 3).
std::span<const TemplateKeyword> familykeys(int type) { return veq::templatekeys(static_cast<veq::ProgramId>(type)); }

// The keyword of a slot's file.
const TemplateKeyword& slotkey(int type, TplKey key, int slot) { return veq::templatekey(familykeys(type), key, slot); }

// The ID keyword of level slot s: the rows', the columns' and (above them) the clusters' of a
// cross-classified family, else the level's own; none for level 1.
TplKey slotidkey(int type, int s) {
  const int rows = rowslot(type);
  if (rows > 0 && s == rows) return TplKey::rowid;
  if (rows > 0 && s == rows + 1) return TplKey::colid;
  if (rows > 0 && s == rows + 2) return TplKey::clusid;
  switch (s) {
    case 1: return TplKey::level2id;
    case 2: return TplKey::level3id;
    case 3: return TplKey::level4id;
    default: return TplKey::none;
  }
}

// The ID keyword of the i-th ID (0-based) of a slot's block; none for an ID the family has not. A
// cross-classified family's IDs count up from its second level slot, the others' down from the
// top level.
TplKey idkey(int type, int i) {
  const bool crossed = typespec(type).family == veq::ProgramFamily::crossed;
  return slotidkey(type, crossed ? i + 1 : levelsoftype(type) - 1 - i);
}

void line(FILE* fp, const std::string& s) { std::fprintf(fp, "%s\r\n", s.c_str()); }
void line(FILE* fp, const TemplateKeyword& e, const std::string& value) { line(fp, veq::templatekeyline(e, value)); }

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
  // The build runs in the template's folder: that is where the new file is, and where "Done"
  // opens it.
  const std::string mdmline = writtenname(form.mdmname);
  paths.mdmpath = intemplatefolder(mdmline);
  FILE* fp = openwhole(paths.templatepath);
  if (!fp) {
    showmsg(kMsgCannotOpenTemplate);
    paths.templatepath.clear();
    form.templatename.clear();
    return 0;
  }
  const bool ascii = b.rawtype == kKindAscii;
  const std::span<const TemplateKeyword> keys = familykeys(type);
  line(fp, templateheader(type));
  if (const TemplateKeyword* e = veq::findtemplatekey(keys, TplKey::mdmtype)) line(fp, *e, fmt("%d", b.mdmtype));
  line(fp, veq::templatekey(keys, TplKey::rawdattype), veq::rawkindword(b.rawtype));
  auto fileline = [&](const TemplateKeyword& e, int slot, bool suffix) {
    // The dialog takes a relative raw name in the front end's folder.
    std::string s = fromtemplatefolder(paths.rawpaths[static_cast<size_t>(slot)]);
    if (suffix && b.rawtype == kKindOther) s += " /" + b.sttype;
    line(fp, e, s);
  };
  for (int s = 0; s < nl; ++s) fileline(slotkey(type, TplKey::fname, s), s, true);
  if (!mtype.iscross && b.spatialfile == 1) fileline(*veq::findanytemplatekey(TplKey::fname, TplFile::spatcorr), 2, false);
  if (ascii) {
    for (int s = 0; s < nl; ++s)
      line(fp, slotkey(type, TplKey::count, s), fmt("%ld", static_cast<long>(b.dict[static_cast<size_t>(s)].rawnvars)));
    for (int s = 0; s < nl; ++s) line(fp, slotkey(type, TplKey::format, s), b.levelformats[static_cast<size_t>(s)]);
  }
  // The occasion files of NOKT and NOKT2 hold no missing level-1 data and keep no deletion time:
  // their tables have neither keyword, so neither line is written for them.
  if (const TemplateKeyword* e = veq::findtemplatekey(keys, TplKey::l1missing)) {
    if (b.l1missing == 0) {
      line(fp, *e, "n");
    } else if (!ascii) {
      line(fp, *e, "y");
    } else {
      const int n1 = b.dict[0].rawnvars;
      auto code = [&](int i) { return static_cast<size_t>(i) < b.missingcodes.size() ? b.missingcodes[static_cast<size_t>(i)] : 0.0; };
      if (b.missingdiffer == 1) {
        line(fp, *e, std::string("y/") + veq::kMissingDifferent);
        for (int i = 0; i < n1; ++i) line(fp, fmt("%lf", code(i)));
      } else {
        line(fp, *e, std::string("y/") + veq::kMissingSame);
        line(fp, fmt("%lf", code(0)));
      }
    }
  }
  if (const TemplateKeyword* e = veq::findtemplatekey(keys, TplKey::timeofdeletion))
    line(fp, *e, b.deletenow != 0 ? "now" : "analysis");
  line(fp, veq::templatekey(keys, TplKey::mdmname), mdmline);
  for (int s = 0; s < nl; ++s) {
    const RawFileDict& d = b.dict[static_cast<size_t>(s)];
    line(fp, slotkey(type, TplKey::begin, s), "");
    if (ascii) {
      for (int i = 0; i < d.rawnvars; ++i) line(fp, d.name(i));
    } else {
      for (int k = 0; k < 3; ++k) {
        if (!rawidflags[static_cast<size_t>(s)].id[k]) continue;
        const TemplateKeyword* id = veq::findanytemplatekey(idkey(type, k));
        if (!id) continue;
        for (int i = 0; i < d.rawnvars; ++i)
          if (d.marks[static_cast<size_t>(i)] == -(k + 1)) {
            line(fp, *id, d.name(i));
            break;
          }
      }
      for (int i = 0; i < d.rawnvars; ++i)
        if (d.marks[static_cast<size_t>(i)] == kMarkMdm) line(fp, d.name(i));
    }
    line(fp, slotkey(type, TplKey::end, s), "");
  }
  if (const TemplateKeyword* e = veq::findtemplatekey(keys, TplKey::beginindic)) {
    line(fp, *e, "");
    const RawFileDict& d = b.dict[0];
    for (int i = 0; i < d.rawnvars; ++i) {
      const bool ind = static_cast<size_t>(i) < b.indicatormarks.size() && b.indicatormarks[static_cast<size_t>(i)] == 1;
      if (ind && (ascii || d.marks[static_cast<size_t>(i)] == kMarkMdm)) line(fp, d.name(i));
    }
    line(fp, veq::templatekey(keys, TplKey::endindic), "");
  }
  if (b.spatialfile == 1) {
    const RawFileDict& d = b.dict[2];
    line(fp, *veq::findanytemplatekey(TplKey::begin, TplFile::spatcorr), "");
    if (!ascii)
      for (int i = 0; i < d.rawnvars; ++i)
        if (d.marks[static_cast<size_t>(i)] == kMarkId1) line(fp, *veq::findanytemplatekey(TplKey::level2id), d.name(i));
    for (int i = 0; i < d.rawnvars; ++i)
      if (ascii || d.marks[static_cast<size_t>(i)] == kMarkMdm) line(fp, d.name(i));
    line(fp, *veq::findanytemplatekey(TplKey::end, TplFile::spatcorr), "");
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

// Slot of the file a keyword names: level 1-4, rows, columns, clusters, spatial neighbours; -1
// for none. files: the word of a file name or a variable block (VEQZUK's rows and columns are
// slots 3 and 4 there). The front end reads every family's words and places them so.
int fileslot(const TemplateReader& r, TplFile role, bool files) {
  const int rows = rowslot(r.type) == 2 && (files || !r.quirkcounts) ? 2 : 1;
  switch (role) {
    case TplFile::l1: return 0;
    case TplFile::l2: return 1;
    case TplFile::l3: return 2;
    case TplFile::l4: return 3;
    case TplFile::row: return rows;
    case TplFile::col: return rows + 1;
    case TplFile::clus: return 3;
    case TplFile::spatcorr: return files ? 2 : -1;
    case TplFile::none: break;
  }
  return -1;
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

// Number of ID lines a block of a statistics-package file begins with. Rows and columns above
// level 2 link the level-1 file through level 2 alone and carry one ID each.
int blockids(const TemplateReader& r, TplFile role) {
  const bool abovelevel2 = rowslot(r.type) == 2;
  switch (role) {
    case TplFile::l1: return abovelevel2 ? 1 : r.nl - 1;
    case TplFile::l2: return r.nl - 1;
    case TplFile::l3: return r.nl - 2;
    case TplFile::col: return abovelevel2 ? 1 : r.nl - 2;
    default: return 1;
  }
}

// The mark an ID line gives, or 0 when the line is no ID line of the family.
int idmark(const TemplateReader& r, const std::string& s, size_t* keylen) {
  // The i-th ID of a block gives the mark -(i + 1).
  for (int i = 0; i < 3; ++i) {
    const TplKey key = idkey(r.type, i);
    const TemplateKeyword* e = key == TplKey::none ? nullptr : veq::findanytemplatekey(key);
    if (e && haskey(s, e->word, static_cast<size_t>(e->n))) {
      *keylen = static_cast<size_t>(e->n);
      return -(i + 1);
    }
  }
  return 0;
}

// Reads the variable block that begin opens; false after its message.
bool readblock(TemplateReader& r, int slot, const TemplateKeyword& begin) {
  MdmBuildSpec& b = buildspec;
  RawFileDict& d = b.dict[static_cast<size_t>(slot)];
  const TemplateKeyword* end = veq::findanytemplatekey(TplKey::end, begin.role);
  const std::string endline = end ? end->word : "";
  const bool ascii = b.rawtype == kKindAscii;
  std::string s;
  if (ascii) {
    allocrawvars(true, slot);
  } else {
    const int want = blockids(r, begin.role);
    int got = 0;
    while (got < want) {
      if (!r.next(s)) {
        showmsg(fmt(kMsgNotEnoughIds, veq::templatefileword(begin).c_str()));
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
  const char* const end = veq::findanytemplatekey(TplKey::endindic)->word;
  std::string s;
  for (;;) {
    if (!r.next(s)) {
      showmsg(fmt(kMsgDidNotFind, end));
      return false;
    }
    if (haskey(s, end)) return true;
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

// The missing-data line: N, or Y (ASCII: /SAME or /DIFFERENT and the code lines); false after
// a message.
bool readmissing(TemplateReader& r, const std::string& v) {
  MdmBuildSpec& b = buildspec;
  const char c = veq::upperat(v, 0);
  if (c == 'N') {
    b.l1missing = 0;
    return true;
  }
  if (c != 'Y') return true;
  b.l1missing = 1;
  if (b.rawtype != kKindAscii) return true;
  if (b.dict[0].rawnvars == 0) {
    showmsg(kMsgFileFirst);
    return false;
  }
  const std::string rest = v.size() > 1 ? v.substr(1) : "";
  auto slashword = [&rest](const char* w) {
    const size_t n = std::strlen(w);
    return rest.size() >= n + 1 && rest[0] == '/' && strncasecmp(rest.c_str() + 1, w, n) == 0;
  };
  int ncodes;
  if (slashword(veq::kMissingSame)) {
    b.missingdiffer = 0;
    ncodes = 1;
  } else if (slashword(veq::kMissingDifferent)) {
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
    const double x = std::strtod(c2.c_str(), nullptr);
    if (b.missingdiffer == 0)
      for (double& m : b.missingcodes) m = x;
    else
      b.missingcodes[static_cast<size_t>(i)] = x;
  }
  return true;
}

// A raw file's name: its dictionary read for a statistics-package file; false after a message.
bool readfilename(TemplateReader& r, int slot, TplFile role, const std::string& value) {
  MdmBuildSpec& b = buildspec;
  if (b.rawtype == kKindNone) {
    showmsg(kMsgKindFirst);
    return false;
  }
  std::string path = veq::lstrip(value);
  const bool spatial = role == TplFile::spatcorr;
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
  return true;
}

// Reads the keyword lines (the words of any family; lines of none are passed over); false
// after a message.
bool readkeywords(TemplateReader& r) {
  MdmBuildSpec& b = buildspec;
  std::string s;
  while (r.next(s)) {
    if (s.empty() || s[0] == ' ' || s[0] == '#') continue;
    const TemplateKeyword* e = veq::matchanytemplatekey(s);
    if (!e) continue;
    const std::string v = veq::templatekeyvalue(s, *e);
    switch (e->key) {
      case TplKey::l1missing:
        if (!readmissing(r, v)) return false;
        break;
      case TplKey::timeofdeletion: {
        const char c = veq::upperat(v, 0);
        if (c == 'N') b.deletenow = 1;
        if (c == 'A') b.deletenow = 0;
        break;
      }
      case TplKey::vknown:
        if (veq::upperat(v, 0) == 'Y') {
          showmsg(kMsgTemplateVknown);
          return false;
        }
        break;
      case TplKey::growthmodel: {
        const char c = veq::upperat(v, 0);
        if (mtype.ishier && c == 'N') b.mdmtype = 0;
        if (mtype.ishier && c == 'Y') b.mdmtype = 1;
        break;
      }
      case TplKey::mdmtype: {
        const int t = std::atoi(v.c_str());
        if (mtype.ishier) b.mdmtype = t >= 1 && t <= 3 ? t : 0;
        break;
      }
      case TplKey::rawdattype: {
        const int kind = veq::rawkindofword(v);
        if (kind < 0) {
          showmsg(kMsgUnknownKind);
          return false;
        }
        if (b.rawtype != kKindNone && (b.rawtype == kKindAscii) != (kind == kKindAscii)) {
          showmsg(kMsgNoSwitch);
          return false;
        }
        b.rawtype = kind;
        break;
      }
      case TplKey::mdmname:
        b.readmdmname = veq::lstrip(v);
        paths.mdmpath = intemplatefolder(b.readmdmname);
        b.readmdmshown = paths.mdmpath;
        break;
      case TplKey::count: {
        const int slot = fileslot(r, e->role, false);
        if (slot >= 0) b.dict[static_cast<size_t>(slot)].rawnvars = std::atoi(v.c_str());
        break;
      }
      case TplKey::format: {
        const int slot = fileslot(r, e->role, false);
        if (slot < 0) break;
        if (b.rawtype == kKindNone) {
          showmsg(kMsgKindFirst);
          return false;
        }
        b.levelformats[static_cast<size_t>(slot)] = v;
        break;
      }
      case TplKey::fname: {
        const int slot = fileslot(r, e->role, true);
        if (slot >= 0 && !readfilename(r, slot, e->role, v)) return false;
        break;
      }
      case TplKey::beginindic:
        if (typespec(r.type).family != veq::ProgramFamily::multivariate) {
          showmsg(kMsgIndicOnlyNokt);
          return false;
        }
        if (b.rawtype == kKindNone || !r.fileseen[0]) {
          showmsg(kMsgFileFirst);
          return false;
        }
        if (!readindicators(r)) return false;
        break;
      case TplKey::begin: {
        const int slot = fileslot(r, e->role, true);
        if (slot < 0) break;
        if (b.rawtype == kKindNone || !r.fileseen[slot]) {
          showmsg(kMsgFileFirst);
          return false;
        }
        if (!readblock(r, slot, *e)) return false;
        break;
      }
      default: break;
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
  b.readmdmname.clear();
  b.readmdmshown.clear();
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
    showmsg(fmt(kMsgWrongFamily, templateprogram(type).c_str()));
    return fail();
  }
  r.type = type;
  r.nl = mtype.nlevels;
  r.at = 1;
  for (const auto& l : r.lines) {
    const TemplateKeyword* e = veq::matchanytemplatekey(l);
    if (e && e->role == TplFile::clus && (e->key == TplKey::count || e->key == TplKey::format)) r.quirkcounts = true;
  }
  for (auto& d : b.dict) d.rawnvars = 0;
  if (!readkeywords(r)) return fail();
  fillform(form);
  return 1;
}

}  // namespace wveq
