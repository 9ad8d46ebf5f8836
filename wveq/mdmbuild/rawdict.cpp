/*
 * Fills a slot of buildspec.dict with the names, types and widths of the variables in a raw data
 * file. Four kinds go through consoledict, which runs a console reader on shared veq state,
 * captures what it prints and shows that text if the read fails. readstdict instead drives an ST_
 * environment from opening to closing. The console path borrows globals and the process's standard
 * output, so two such reads must not overlap. The last two functions offer the readable table
 * entries and their file filters.
 */
#include "wveq/mdmbuild/rawdict.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/rawdata/stattransfer.h"
#include "common/run/fatal.h"
#include "wveq/model/showmsg.h"

namespace wveq {

std::string capturedconsole(const std::function<void()>& f) {
  // Text already buffered belongs to the real output; unflushed, it would end up in the captured
  // text.
  std::fflush(stdout);
  FILE* tmp = std::tmpfile();
  const int saved = tmp ? dup(STDOUT_FILENO) : -1;
  // Covers both a missing temporary file and a failed dup: f still runs, its output goes to the
  // usual place and the result is empty.
  if (saved < 0) {
    if (tmp) std::fclose(tmp);
    f();
    return {};
  }
  dup2(fileno(tmp), STDOUT_FILENO);
  auto restore = [&]() {
    // The tail of f's output may still be buffered, so it is flushed before the descriptor is
    // switched back.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    std::fclose(tmp);
    return out;
  };
  try {
    f();
  } catch (...) {
    // Without this an exception would leave standard output redirected; the captured text is
    // dropped.
    restore();
    throw;
  }
  return restore();
}

namespace {

// A dictionary name as a slot keeps it: leading blanks removed, cut at the first blank, at most
// 12 characters.
void putname(VarName13& slot, const std::string& name) {
  size_t b = name.find_first_not_of(' ');
  std::string s = b == std::string::npos ? std::string() : name.substr(b);
  size_t e = s.find(' ');
  if (e != std::string::npos) s.resize(e);
  if (s.size() > 12) s.resize(12);
  std::memset(slot.c, 0, sizeof slot.c);
  std::memcpy(slot.c, s.data(), s.size());
}

// The console reader of kind on the build state of slot; its words shown as one message.
int consoledict(int kind, int slot, const std::string& path) {
  veq::MdmCreateSettings& cs = veq::createsettings;
  veq::RawFileState& rf = cs.raw[slot];
  const int keptkind = cs.rawkind;
  const std::string keptprog = veq::progname;
  veq::registerrawreaders();
  cs.rawkind = kind;
  rf = veq::RawFileState{};
  rf.fname = path;
  veq::progname = "WVEQ";
  bool ok = false;
  std::string said = capturedconsole([&]() {
    // Caught inside the capture, so the text of the fatal exit is printed into said with the
    // reader's other words.
    try {
      veq::DictionaryReader reader = veq::dictionaryreader(kind);
      ok = reader && reader(slot);
    } catch (const veq::FatalExit& e) {
      if (!e.text.empty()) std::printf("%s\n", e.text.c_str());
      ok = false;
    }
  });
  veq::progname = keptprog;
  // The file is closed whatever happened; the build state is left as it was found.
  if (rf.fp) std::fclose(rf.fp);
  rf.fp = nullptr;
  veq::RawReaderLevel& lv = veq::rawreaders.level[slot];
  if (lv.fp && lv.ownsfp) std::fclose(lv.fp);
  lv = veq::RawReaderLevel{};
  // Taken out before the reset below, which would discard them; shown later points into this
  // vector.
  std::vector<veq::RawVar> vars = std::move(rf.vars);
  rf = veq::RawFileState{};
  cs.rawkind = keptkind;
  while (!said.empty() && (said.front() == '\n' || said.front() == ' ')) said.erase(0, 1);
  // Returns before buildspec.dict is touched, so a failed read leaves the slot's dictionary as it
  // was.
  if (!ok) {
    if (!said.empty()) showmsg(said);
    return 0;
  }
  // SPSS long strings take one slot per eight characters: the continuation slots (no name) are
  // no variables of their own.
  std::vector<const veq::RawVar*> shown;
  for (const auto& v : vars)
    if (!v.name.empty()) shown.push_back(&v);
  RawFileDict& d = buildspec.dict[static_cast<size_t>(slot)];
  d.rawnvars = static_cast<int>(shown.size());
  allocrawvars(true, slot);
  for (size_t i = 0; i < shown.size(); ++i) {
    const veq::RawVar& v = *shown[i];
    putname(d.varnames[i], v.name);
    d.vartypes[i] = v.type == 1 ? kVarNumeric : kVarCharacter;
    d.varwidths[i] = kind == kKindSpss && v.type != 1 ? v.width : 0;
    // The full length, before putname cuts the name: a Stata name of 20 characters gives 20 beside
    // 12 stored ones.
    d.namelengths[i] = kind == kKindStata ? static_cast<int>(v.name.size()) : 0;
  }
  return 1;
}

}  // namespace

int readsasxport(int slot, const std::string& path) { return consoledict(kKindSas, slot, path); }
int readspssdict(int slot, const std::string& path) { return consoledict(kKindSpss, slot, path); }
int readstatadict(int slot, const std::string& path) { return consoledict(kKindStata, slot, path); }
int readsystatdict(int slot, const std::string& path) { return consoledict(kKindSystat, slot, path); }

int readkinddict(int kind, int slot, const std::string& path) {
  switch (kind) {
    case kKindSystat: return readsystatdict(slot, path);
    case kKindSas: return readsasxport(slot, path);
    case kKindSpss: return readspssdict(slot, path);
    case kKindStata: return readstatadict(slot, path);
    default: return 0;
  }
}

int readstdict(int slot, const std::string& path, int typecode) {
  veq::StEnvironment* env = veq::ST_OpenEnvironment();
  if (!env) return 0;
  const int r = veq::ST_OpenInputFile(env, typecode, path.c_str());
  if (r != 0) {
    const char* fmt = r == -3 ? "\n%s is already opened~\n"
                      : r == -2 ? "\n%s cannot be opened for reading!\n"
                      : r == -1 ? "\n%s does not exist!\n"
                                : nullptr;
    if (fmt) {
      // The longest format adds 32 characters and a terminator to the path, so 64 spare bytes
      // suffice.
      std::vector<char> buf(path.size() + 64);
      std::snprintf(buf.data(), buf.size(), fmt, path.c_str());
      showmsg(buf.data());
    }
    veq::ST_CloseEnvironment(env);
    return 0;
  }
  const int n = veq::ST_ReadDict(env);
  veq::ST_SelectAllVars(env);
  veq::ST_InitReadOnly(env);
  RawFileDict& d = buildspec.dict[static_cast<size_t>(slot)];
  // A count of zero or below becomes 0, which skips the loop below.
  d.rawnvars = n > 0 ? n : 0;
  allocrawvars(true, slot);
  for (int m = 0; m < d.rawnvars; ++m) {
    const size_t i = static_cast<size_t>(m);
    const int t = veq::ST_GetVarType(env, m);
    d.vartypes[i] = t == 1 || t == 2 ? t : kVarOther;
    const char* nm = veq::ST_GetVarName(env, m);
    d.namelengths[i] = static_cast<int>(std::strlen(nm));
    putname(d.varnames[i], nm);
    d.varwidths[i] = veq::ST_GetVarPrintWidth(env, m);
  }
  veq::ST_CloseFiles(env);
  veq::ST_CloseEnvironment(env);
  return 1;
}

const std::vector<int>& readablesttypes() {
  static const std::vector<int> kReadable = [] {
    std::vector<int> v;
    const int codes[] = {veq::kStSas7bdat, veq::kStSasTransport, veq::kStSpss, veq::kStSpssPortable, veq::kStStata,
                         veq::kStDelimited};
    // The table is the outer loop, so the result follows table order, not the order of codes, and
    // entries sharing a code are all listed.
    for (int i = 0; i < veq::kStFilledTypes; ++i)
      for (int c : codes)
        if (veq::StFileTypeTable[i].code == c) v.push_back(i);
    return v;
  }();
  return kReadable;
}

std::string stfilter(int entry) {
  if (entry < 0 || entry >= veq::kStFilledTypes) return {};
  const veq::StFileType& t = veq::StFileTypeTable[entry];
  std::string out = std::string(t.description) + " (";
  std::string ext = t.extensions;
  size_t start = 0;
  bool first = true;
  // With "sd7;sas7bdat" (size 12) start goes 0, 4, 13: two patterns, then the end. An empty
  // extension text still passes once and gives a bare "*.".
  while (start <= ext.size()) {
    size_t end = ext.find(';', start);
    if (end == std::string::npos) end = ext.size();
    if (!first) out += ' ';
    out += "*." + ext.substr(start, end - start);
    first = false;
    start = end + 1;
  }
  return out + ")";
}

}  // namespace wveq
