/*
 * Locates the console programs, classifies a file by its leading bytes and words the main window's
 * title, keeping what it finds in the shared paths. findprograms settles progdir before the
 * program search, because the lookup beside the executable and the help path both build on it.
 * settitle takes the type from mtype and the names from paths, so both must be current when it is
 * called.
 */
#include "wveq/model/paths.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/base/programs.h"
#include "common/mdm/headerlayout.h"
#include "wveq/model/modeltype.h"

namespace wveq {

ProgramPaths paths;

namespace fs = std::filesystem;

namespace {

bool isexecutable(const std::string& p) {
  // With an error code, a path that can't be examined counts as no regular file and throws
  // nothing.
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::string basename(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

std::string findonpath(const std::string& name, const std::string& pathvar) {
  size_t at = 0;
  // The end position still counts as an entry, so an empty list or a trailing colon tries the
  // current folder once.
  while (at <= pathvar.size()) {
    size_t end = pathvar.find(':', at);
    if (end == std::string::npos) end = pathvar.size();
    std::string dir = pathvar.substr(at, end - at);
    // An empty entry of PATH stands for the current folder.
    if (dir.empty()) dir = ".";
    const std::string cand = dir + "/" + name;
    if (isexecutable(cand)) return fs::absolute(cand).lexically_normal().string();
    at = end + 1;
  }
  return {};
}

void findprograms(const std::string& exe, const std::string& lastworkdir, const std::string& home) {
  paths.workdir.clear();
  paths.wordpath.clear();
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(exe), ec).parent_path();
  paths.progdir = dir.string();
  if (paths.progdir.empty() || paths.progdir.back() != '/') paths.progdir += '/';
  const char* pathvar = std::getenv("PATH");
  for (const veq::ProgramSpec& p : veq::programspecs()) {
    const std::string name = p.executable;
    std::string found = paths.progdir + name;
    if (!isexecutable(found)) found = findonpath(name, pathvar ? pathvar : "");
    // Stored even when empty, so a path from an earlier search doesn't linger.
    paths.exepath[static_cast<size_t>(p.id)] = found;
  }
  // A remembered folder that is gone (removed since the last session) would take the listing and
  // the graph file of the next run with it: the home folder stands in.
  paths.workdir = !lastworkdir.empty() && fs::is_directory(lastworkdir, ec) ? lastworkdir : std::string();
  paths.curdir = !paths.workdir.empty() ? paths.workdir : home;
  paths.helppath = paths.progdir + "wveq.chm";
}

// Text in quotes loses whatever follows the closing one: "a b.mdm" x becomes a b.mdm. Without
// quotes, trailing blanks stay.
void stripquotes(std::string& s) {
  size_t lead = 0;
  while (lead < s.size() && (s[lead] == ' ' || s[lead] == '\t' || s[lead] == '"')) ++lead;
  s.erase(0, lead);
  const size_t q = s.find('"');
  if (q != std::string::npos) s.erase(q);
}

int classifystartfile(const std::string& path) {
  const std::string lead = veq::filemagic(path);
  if (lead.empty()) return 0;
  // VEQZUK's files and the older magics open through the menu only.
  for (const veq::ProgramSpec& p : veq::programspecs())
    if (p.startupopen && lead == p.magic) return 106;
  if (lead == "#WVEQ ") return 102;
  return 0;
}

std::string settitle() {
  if (paths.mdmpath.empty()) return kStartTitle;
  std::string t = std::string("WVEQ: ") + typeword(mtype.modeltype) + " MDM File: " + basename(paths.mdmpath) + "   ";
  if (!paths.cmdpath.empty()) {
    const std::string name = basename(paths.cmdpath);
    t += "Command File: " + name;
    // Only the last dot splits off the extension, so a.b.veq is remembered as a.b; without a
    // command file the earlier modelname stays.
    const size_t dot = name.find_last_of('.');
    paths.modelname = dot == std::string::npos ? name : name.substr(0, dot);
  }
  return t;
}

// The far edges land at min(right, 640) and min(bottom, 480): a work area of 0, 0, 1920, 1080
// gives 10, 10, 630, 470.
WinRect mainwindowrect(int left, int top, int right, int bottom) {
  return {left + 10, top + 10, std::min(right, 640) - left - 10, std::min(bottom, 480) - top - 10};
}

}  // namespace wveq
