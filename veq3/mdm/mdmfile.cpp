#include "veq3/mdm/mdmfile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "common/io/binio.h"
#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "veq3/model/notation.h"

namespace veq3 {

using namespace veq;

namespace {

// Largest number of variables per level that a header may declare.
constexpr int32_t kMaxVars = 1000000;

// A unit ID as the header and the unit blocks hold it.
UnitId readid(MdmReader& r, int numeric) {
  UnitId u;
  if (numeric) {
    r.f64s(&u.num, 1);
  } else {
    VarName13 c;
    r.slot(c);
    u.text = c.c;
  }
  return u;
}

// The counts of the open MDM state in the kit's form: n1, n2, n3 and N1, N2, N3.
MdmLevelCounts levelcounts() {
  MdmLevelCounts c;
  c.nlevels = 3;
  const int n[3] = {counts.n1, counts.n2, counts.n3};
  const long N[3] = {counts.N1, counts.N2, counts.N3};
  for (int l = 0; l < 3; ++l) {
    c.nvars[l] = n[l];
    c.nunits[l] = N[l];
  }
  return c;
}

[[noreturn]] void badcounts(const std::string& name, const char* what) {
  fatalexit(kExitMessage, std::string("The mdm file ") + name + " is damaged: " + what + ".");
}

long filesize(FILE* fp) {
  long here = std::ftell(fp);
  if (std::fseek(fp, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(fp);
  std::fseek(fp, here, SEEK_SET);
  return size;
}

}  // namespace

void readmdmheaderfrom(FILE* fp, const std::string& name) {
  std::fseek(fp, 0, SEEK_SET);
  MdmReader r(fp, name);
  if (!r.magic(kMdm3Magic)) {
    std::printf("Not a valid mdm file: %s\n", name.c_str());
    fatalexit(kExitMessage);
  }
  const double version = r.f32();
  if (!(version > 5.309)) {
    std::printf("Sorry, you will have to remake this ssm file.\n");
    fatalexit(kExitMessage);
  }
  counts = LevelCounts{};
  mdm = MdmHeaderData{};
  MdmLevelCounts c;
  c.nlevels = 3;
  readmdmcounts(r, c);
  counts.n1 = c.nvars[0];
  counts.n2 = c.nvars[1];
  counts.n3 = c.nvars[2];
  counts.N1 = static_cast<int>(c.nunits[0]);
  counts.N2 = static_cast<int>(c.nunits[1]);
  counts.N3 = static_cast<int>(c.nunits[2]);
  mdm.missingflag = r.i32();
  mdm.deletenow = r.i32();
  if (version > 6.295) mdm.mdmtype = r.i32();
  int32_t raw = r.i32();
  mdm.numericids = raw < 0 ? 1 : 0;
  // The sign marks numeric IDs; the one value without a positive counterpart is refused below.
  mdm.rawdatatype = raw == INT32_MIN ? 0 : raw < 0 ? -raw : raw;
  mdm.maxunitsize = r.i32();
  // The counts size every buffer of the run: refuse what no build can have written, and
  // anything the file is too short to hold, before allocating.
  const int n[3] = {counts.n1, counts.n2, counts.n3};
  for (int v : n)
    if (v < 0 || v > kMaxVars) badcounts(name, "impossible number of variables");
  if (counts.N1 < 0 || counts.N2 < 0 || counts.N3 < 0) badcounts(name, "negative record count");
  if (counts.N2 > counts.N1 || counts.N3 > counts.N2) badcounts(name, "more units than records");
  if (mdm.maxunitsize < 0 || mdm.maxunitsize > counts.N1 || (counts.N2 > 0 && mdm.maxunitsize < 1))
    badcounts(name, "impossible largest unit size");
  if (raw == INT32_MIN) badcounts(name, "impossible raw-data type");
  const long size = filesize(fp);
  const long idlen = mdm.numericids ? 8 : 13;
  const double need = 13.0 * (counts.n1 + counts.n2 + counts.n3 + 3) + 4 + 3.0 * kMdm3PathLen +
                      8.0 * (counts.n1 + counts.n2 + counts.n3) + static_cast<double>(counts.N3) * idlen +
                      8.0 * counts.N3 * counts.n3 + static_cast<double>(counts.N2) * (4 + 2 * idlen + 8.0 * counts.n2) +
                      8.0 * counts.N1 * counts.n1;
  if (size >= 0 && need > static_cast<double>(size)) fatalexit(kExitEof, name);
  for (int l = 0; l < 3; ++l) readmdmnames(r, mdm.names[l], n[l] + 1);
  const int32_t pathlen = r.i32();
  if (pathlen != kMdm3PathLen) badcounts(name, "raw-file name field not 260 bytes long");
  for (auto& rawname : mdm.rawfilenames) rawname = readmdmpath(r, kMdm3PathLen, kMdm3PathLen - 1);
  for (int l = 0; l < 3; ++l) {
    mdm.grandmeans[l].resize(static_cast<size_t>(n[l]));
    r.f64s(mdm.grandmeans[l].data(), mdm.grandmeans[l].size());
  }
  for (int k = 0; k < counts.N3; ++k) {
    UnitId u = readid(r, mdm.numericids);
    if (mdm.numericids) mdm.l3idnum.push_back(u.num);
    else mdm.l3idchar.push_back(u.text);
  }
  mdm.l3data.resize(static_cast<size_t>(counts.N3) * static_cast<size_t>(counts.n3));
  r.f64s(mdm.l3data.data(), mdm.l3data.size());
  mdm.datastart = std::ftell(fp);
  if (mdm.missingflag == 0) mdm.deletenow = 1;
  setsymbols();
}

void readmdmheader() { readmdmheaderfrom(runfiles.mdmfile, runfiles.mdmname); }

int readunitblockfrom(FILE* fp, const std::string& name, int n1, int* count, int readmeans, double* means,
                      double* records, double* level2values, UnitId* level3id, UnitId* level2id) {
  int32_t c;
  if (!readunitcount(fp, c)) return 0;
  checkinterrupt();
  if (c < 1 || c > mdm.maxunitsize) badcounts(name, "unit block larger than the largest unit size");
  *count = c;
  MdmReader r(fp, name);
  readunitrecords(r, n1, c, readmeans && n1 > 0 ? means : nullptr, records);
  *level3id = readid(r, mdm.numericids);
  *level2id = readid(r, mdm.numericids);
  if (counts.n2 > 0) r.f64s(level2values, static_cast<size_t>(counts.n2));
  return 1;
}

int readunitblock(int n1, int* count, int readmeans, double* means, double* records, double* level2values,
                  UnitId* level3id, UnitId* level2id) {
  return readunitblockfrom(runfiles.mdmfile, runfiles.mdmname, n1, count, readmeans, means, records, level2values,
                           level3id, level2id);
}

namespace {
void putid(FILE* fp, int numeric, const UnitId& u) {
  char c[13] = {};
  if (!numeric) std::memcpy(c, u.text.data(), std::min<size_t>(u.text.size(), 12));
  writemdmid(fp, numeric != 0, u.num, c);
}
}  // namespace

void writemdmheader(FILE* fp, float version) {
  writemdmcounts(fp, kMdm3Magic, version, levelcounts());
  put_i32(fp, mdm.missingflag);
  put_i32(fp, mdm.deletenow);
  if (static_cast<double>(version) > 6.295) put_i32(fp, mdm.mdmtype);
  put_i32(fp, mdm.numericids ? -mdm.rawdatatype : mdm.rawdatatype);
  put_i32(fp, mdm.maxunitsize);
  const int n[3] = {counts.n1, counts.n2, counts.n3};
  const char* intercept[3] = {"INTRCPT1", "INTRCPT2", "INTRCPT3"};
  for (int l = 0; l < 3; ++l) writemdmnames(fp, mdm.names[l], n[l] + 1, intercept[l], false);
  writemdmpaths(fp, mdm.rawfilenames, 3);
  for (int l = 0; l < 3; ++l) writemdmdoubles(fp, mdm.grandmeans[l], static_cast<size_t>(n[l]));
  for (int k = 0; k < counts.N3; ++k) {
    UnitId u;
    if (mdm.numericids && k < static_cast<int>(mdm.l3idnum.size())) u.num = mdm.l3idnum[k];
    if (!mdm.numericids && k < static_cast<int>(mdm.l3idchar.size())) u.text = mdm.l3idchar[k];
    putid(fp, mdm.numericids, u);
  }
  writemdmdoubles(fp, mdm.l3data, static_cast<size_t>(counts.N3) * static_cast<size_t>(counts.n3));
}

long mdmheadersize(int n1, int n2, int n3, long N3, bool numericids, float version) {
  long n = 6 + 4 + 3 * 4 + 3 * 4 + 4 + 4 + (static_cast<double>(version) > 6.295 ? 4 : 0) + 4 + 4;
  n += 13L * (n1 + n2 + n3 + 3) + 4 + 3L * kMdmPathLen + 8L * (n1 + n2 + n3);
  n += N3 * ((numericids ? 8 : 13) + 8L * n3);
  return n;
}

void writeunitblock(FILE* fp, int n1, int count, const double* means, const double* records,
                    const UnitId& level3id, const UnitId& level2id, int n2, const double* level2values) {
  storeunit(fp, n1, count, means, records);
  putid(fp, mdm.numericids, level3id);
  putid(fp, mdm.numericids, level2id);
  for (int v = 0; v < n2; ++v) put_f64(fp, level2values[v]);
}

bool sameunitid(const UnitId& a, const UnitId& b) {
  if (mdm.numericids) return a.num == b.num;
  for (size_t i = 0; i < 13; ++i) {
    const char x = i < a.text.size() ? a.text[i] : '\0', y = i < b.text.size() ? b.text[i] : '\0';
    if (std::toupper(static_cast<unsigned char>(x)) != std::toupper(static_cast<unsigned char>(y))) return false;
    if (!x) break;
  }
  return true;
}

UnitId level3tableid(long k) {
  UnitId u;
  if (k < 0) return u;
  if (mdm.numericids) {
    if (static_cast<size_t>(k) < mdm.l3idnum.size()) u.num = mdm.l3idnum[static_cast<size_t>(k)];
  } else if (static_cast<size_t>(k) < mdm.l3idchar.size()) {
    u.text = mdm.l3idchar[static_cast<size_t>(k)];
  }
  return u;
}

}  // namespace veq3
