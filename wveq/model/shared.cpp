/*
 * Turns a file kind number into dialog filters, titles and extensions, records the chosen file,
 * and offers helpers for names, data rows, axis numbers and output files. takechosenfile writes
 * into the shared paths, while findvar and dumpitems read the run settings and the loaded model.
 * openwhole and closewhole work as a pair: a stream from the first must end in the second, because
 * that is where late write errors surface and a temporary file takes its final name.
 */
#include "wveq/model/shared.h"

#include <strings.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/base/fatal.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

std::string filterstring(int kind) {
  switch (kind) {
    case 300: return "SSM/MDM files(*.ssm;*.mdm)|*.ssm;*.mdm|All Files|*.*|";
    case 301: return "Command files(*.veq;*.nkt)|*.veq;*.nkt|All Files|*.*|";
    case 302: return "MDM template files(*.mdmt)|*.mdmt|All Files|*.*|";
    case 303: return "ASCII Raw Data(*.dat)|*.dat|All Files|*.*|";
    case 307: return "DBMSCOPY indata(indata*.dll)|INDATA*.dll|All Files|*.*|";
    case 308: return "WVEQ graph files(*.geq)|*.geq|All Files|*.*|";
    case 309: return "Stat/Transfer statrn32.dll|statrn32.dll|All Files|*.*|";
    case 2000: return "SPSS/Windows files(*.SAV)|*.SAV|All Files|*.*|";
    case 2001: return "SAS 5 transport files(*.SSP)|*.SSP|All Files|*.*|";
    case 2002: return "SYSTAT files(*.SYS;*.SYD)|*.SYS;*.SYD|All Files|*.*|";
    case 2003: return "Stata files(*.dta)|*.dta|All Files|*.*|";
    case 2004: return "Anything else (Stat/Transfer)";
    case 2005: return "Anything else (DBMSCOPY)";
    default: return {};
  }
}

std::vector<std::string> filterparts(int kind) {
  const std::string s = filterstring(kind);
  std::vector<std::string> out;
  if (s.empty()) return out;
  // The filter for kind 303 ends in a bar, so it splits into four parts, two descriptions each
  // followed by its pattern. The closing separator ends the last part, so nothing is left to push
  // after the loop.
  const char sep = s.back();
  size_t at = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == sep) {
      out.push_back(s.substr(at, i - at));
      at = i + 1;
    }
  return out;
}

std::string filedialogtitle(int kind, bool save, bool hascmdfile) {
  std::string t = save ? "Save " : "Open ";
  if (save && !hascmdfile) t += "As ";
  switch (kind) {
    case 300: return t + "MDM File";
    case 301: return t + "Command File";
    case 302: return t + "MDM Template File";
    case 303: return t + "ASCII Data File";
    default: return t + "Data File";
  }
}

std::string defaultextension(int kind) {
  switch (kind) {
    case 300: return "mdm";
    case 301: return "veq";
    case 302: return "mdmt";
    case 303: return "dat";
    default: return {};
  }
}

int takechosenfile(int kind, int slot, const std::string& path) {
  // Checked before anything is stored, so a refused path leaves the folders and file paths as they
  // were.
  if (path.size() >= 259) {
    showmsg("File name too long");
    return -1;
  }
  const size_t s = path.find_last_of('/');
  // A bare name counts as the current folder and /a.dat as the root, where cutting at the slash
  // would give an empty string.
  const std::string folder = s == std::string::npos ? std::string(".") : (s == 0 ? std::string("/") : path.substr(0, s));
  // Must be compared before curdir is overwritten. Choosing again from the same folder keeps a
  // workdir that was set to something else.
  const bool changed = folder != paths.curdir;
  paths.curdir = folder;
  if (changed) paths.workdir = folder;
  switch (kind) {
    case 300: paths.mdmpath = path; break;
    case 301: paths.cmdpath = path; break;
    case 302: paths.templatepath = path; break;
    // Other kinds, or a slot outside 0 to 3, store no path, yet the folder has still been updated
    // above.
    default:
      if ((kind == 303 || (kind >= 2000 && kind <= 2005)) && slot >= 0 && slot < 4)
        paths.rawpaths[static_cast<size_t>(slot)] = path;
      break;
  }
  return changed ? 1 : 0;
}

int findvar(int last, const std::vector<VarName13>& table, const char* name) {
  const LevelVarList& l1 = mdm.levels[0];
  // The table is recognised by its address, so a copy of the level-1 names is searched without the
  // extra slots. With ncat 5 and last 10 the search runs to slot 14 for nonlinsub 1 and to 13 for
  // 2, before the clamp to the table size.
  if (runsettings.nonlinsub != 0 && &table == &l1.varnames) {
    if (runsettings.nonlinsub == 1) last += runsettings.ncat - 1;
    if (runsettings.nonlinsub == 2) last += runsettings.ncat - 2;
  }
  if (last >= static_cast<int>(table.size())) last = static_cast<int>(table.size()) - 1;
  for (int i = 0; i <= last; ++i)
    if (strncasecmp(table[static_cast<size_t>(i)].c, name, 8) == 0) return i;
  return -1;
}

void fixname(char* name13) { veq::normname(8, name13); }

void trimnames(int last, std::vector<VarName13>& table) {
  for (int i = 0; i <= last && i < static_cast<int>(table.size()); ++i) veq::cutname(table[static_cast<size_t>(i)].c);
}

void dropmissingrows(std::vector<double>& data, int nvar1, int& nrows, const std::vector<int>& flags) {
  const size_t w = static_cast<size_t>(nvar1);
  int removed = 0;
  // Runs from the last row up, so an erase moves only rows already examined and r stays right.
  // With 3 columns, row 2 is elements 6 to 8.
  for (int r = nrows - 1; r >= 0; --r) {
    bool drop = false;
    // Columns beyond the end of flags count as unflagged.
    for (size_t k = 0; k < w && k < flags.size(); ++k)
      if (flags[k] && data[static_cast<size_t>(r) * w + k] == kMissing) drop = true;
    if (!drop) continue;
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(r) * w);
    data.erase(first, first + static_cast<std::ptrdiff_t>(w));
    ++removed;
  }
  nrows -= removed;
}

int axisformat(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  // Both values must pass a test: 2000 with 500 gives 1, 0.05 with 0.5 gives 3, and 0.05 with 5
  // falls through to 2.
  if (a > 1000 && b > 1000) return 0;
  if (a > 100 && b > 100) return 1;
  if (a < 0.1 && b < 1) return 3;
  return 2;
}

bool dumpitems(const std::string& folder) {
  // Other families, or no model yet, count as success with no file written.
  if (mtype.modeltype != kVeqzuk || !tree.modelroot) return true;
  FILE* fp = std::fopen((folder + "/tmod.txt").c_str(), "wb");
  if (!fp) return false;
  auto rect = [&](const Rect& r) { std::fprintf(fp, " t %d b %d l %d r %d\r\n", r.top, r.bottom, r.left, r.right); };
  // The level-1 terms are walked once for each equation c, listing the chain in sub[c] beneath
  // them. The 999 record that closes the level-1 equation ends the walk.
  for (int c = 0; c < runsettings.neqs; ++c)
    for (const ModelTerm* t = tree.modelroot->next; t && t->varcode != 999; t = t->next) {
      std::fprintf(fp, "%s \r\n", t->text ? t->text : "");
      for (const ModelTerm* r = t->sub[static_cast<size_t>(c)]; r; r = r->next) {
        std::fprintf(fp, "\t%s%s", r->text ? r->text : "", r->varcode == 999 && r->random ? "(random)" : "");
        rect(r->rect);
        for (const ModelTerm* s = r->sub[0]; s; s = s->next) {
          std::fprintf(fp, "\t\t%s%s", s->text ? s->text : "", s->random ? "(random)" : "");
          rect(s->rect);
        }
      }
    }
  return std::fclose(fp) == 0;
}

FILE* openwhole(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  // A temporary renamed over a device would put a plain file in its place.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::fopen(path.c_str(), "wb");
  return veq::tryopenoutput(path, "wb");
}

bool closewhole(FILE* fp) {
  if (!fp) return false;
  if (veq::outputtarget(fp).empty()) {
    // fclose need not report an error from an earlier write, so the stream's error flag is read
    // first. The stream is closed whatever that finds.
    const bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
    return std::fclose(fp) == 0 && ok;
  }
  // A failure arrives here as a FatalExit exception and is turned into the false that callers test
  // for.
  try {
    veq::closeoutput(fp);  // checks every earlier write too
  } catch (const veq::FatalExit&) {
    return false;
  }
  return true;
}

}  // namespace wveq
