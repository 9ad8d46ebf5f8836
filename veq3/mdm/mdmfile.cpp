/*
 * Moves the MDM file to and from the run's global counts and mdm. The header has to be read first:
 * it refuses impossible values before they size a buffer, and the unit reader then takes one block
 * per call, relying on the largest unit size, the ID kind and the level-2 variable count the
 * header left behind. The writers put out the same fields in the same order, so a layout change on
 * one side must also reach the other side, mdmheadersize and the length checks.
 */
#include "veq3/mdm/mdmfile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "common/io/binio.h"
#include "common/mdm/headerlayout.h"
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
  // Only the member for the file's ID kind is filled; the other keeps its default, 0.0 or empty
  // text.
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

[[noreturn]] void badcounts(const std::string& name, const char* what) {
  fatalexit(kExitMessage, std::string("The mdm file ") + name + " is damaged: " + what + ".");
}

long filesize(FILE* fp) {
  // The old position is restored because the header is only partly read at this point. A result of
  // -1 makes the caller skip its length check.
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
  // The fields are read in stages, each readthrough going as far as the named field, so magic and
  // version are judged before anything behind them is used. Take a value from hv only once its
  // field has been read.
  MdmHeaderReader h(r, ProgramId::veq3, false);
  const MdmHeaderValues& hv = h.values();
  h.readthrough(MdmField::magic);
  if (!h.magicok()) {
    std::printf("Not a valid mdm file: %s\n", name.c_str());
    fatalexit(kExitMessage);
  }
  h.readthrough(MdmField::version);
  if (h.tooold()) {
    std::printf("Sorry, you will have to remake this ssm file.\n");
    fatalexit(kExitMessage);
  }
  // Starting from empty state matters because the level-3 ID lists below grow by push_back;
  // leftovers of an earlier header would shift every entry.
  counts = LevelCounts{};
  mdm = MdmHeaderData{};
  h.readthrough(MdmField::maxunitsize);
  counts.n1 = hv.nvar(0);
  counts.n2 = hv.nvar(1);
  counts.n3 = hv.nvar(2);
  counts.N1 = hv.nrec(0);
  counts.N2 = hv.nrec(1);
  counts.N3 = hv.nrec(2);
  mdm.missingflag = hv.get(MdmField::missingflag);
  mdm.deletenow = hv.get(MdmField::deletenow);
  mdm.mdmtype = hv.get(MdmField::mdmtype);
  // The sign of the raw-data type tells numeric IDs; the smallest int32 has no positive form.
  if (!splitrawkind(hv.get(MdmField::rawdatatype), mdm.rawdatatype, mdm.numericids))
    badcounts(name, "impossible raw-data type");
  mdm.maxunitsize = hv.get(MdmField::maxunitsize);
  // The counts size every buffer of the run: refuse what no build can have written, and
  // anything the file is too short to hold, before allocating.
  const int n[3] = {counts.n1, counts.n2, counts.n3};
  for (int v : n)
    if (v < 0 || v > kMaxVars) badcounts(name, "impossible number of variables");
  if (counts.N1 < 0 || counts.N2 < 0 || counts.N3 < 0) badcounts(name, "negative record count");
  // The build keeps a level-2 unit only with at least one record and a level-3 unit only with at
  // least one level-2 unit, hence N3 <= N2 <= N1.
  if (counts.N2 > counts.N1 || counts.N3 > counts.N2) badcounts(name, "more units than records");
  if (mdm.maxunitsize < 0 || mdm.maxunitsize > counts.N1 || (counts.N2 > 0 && mdm.maxunitsize < 1))
    badcounts(name, "impossible largest unit size");
  const long size = filesize(fp);
  const long idlen = mdm.numericids ? 8 : 13;
  // A lower bound, since the unit means are not counted; doubles keep the products from
  // overflowing. With numeric IDs, n1 = 2, n2 = n3 = 1, N1 = 10, N2 = 3 and N3 = 2 it is 91 + 4 +
  // 780 + 32 + 16 + 16 + 84 + 160 = 1183 bytes.
  const double need = 13.0 * (counts.n1 + counts.n2 + counts.n3 + 3) + 4 + 3.0 * kMdm3PathLen +
                      8.0 * (counts.n1 + counts.n2 + counts.n3) + static_cast<double>(counts.N3) * idlen +
                      8.0 * counts.N3 * counts.n3 + static_cast<double>(counts.N2) * (4 + 2 * idlen + 8.0 * counts.n2) +
                      8.0 * counts.N1 * counts.n1;
  if (size >= 0 && need > static_cast<double>(size)) fatalexit(kExitEof, name);
  h.readthrough(MdmField::pathlen);
  for (int l = 0; l < 3; ++l) mdm.names[l] = hv.names[l];
  // Checked before readall goes on to the paths, because the size estimate above assumes this
  // length.
  if (hv.get(MdmField::pathlen) != kMdm3PathLen) badcounts(name, "raw-file name field not 260 bytes long");
  h.readall();
  for (int l = 0; l < 3; ++l) mdm.rawfilenames[l] = hv.paths[l];
  for (int l = 0; l < 3; ++l) {
    mdm.grandmeans[l].resize(static_cast<size_t>(n[l]));
    r.f64s(mdm.grandmeans[l].data(), mdm.grandmeans[l].size());
  }
  for (int k = 0; k < counts.N3; ++k) {
    UnitId u = readid(r, mdm.numericids);
    if (mdm.numericids) mdm.l3idnum.push_back(u.num);
    else mdm.l3idchar.push_back(u.text);
  }
  // One row of n3 values per level-3 unit, in the order of the ID list: variable v of unit k is at
  // k * n3 + v.
  mdm.l3data.resize(static_cast<size_t>(counts.N3) * static_cast<size_t>(counts.n3));
  r.f64s(mdm.l3data.data(), mdm.l3data.size());
  mdm.datastart = std::ftell(fp);
  // The level-2 blocks must hold the level-1 records the header counts.
  const uint64_t n1 = static_cast<uint64_t>(counts.n1) * 8, n2 = static_cast<uint64_t>(counts.n2) * 8;
  // The braces give the fixed bytes of a block behind its count (means, two IDs, level-2 values)
  // and the bytes per record. With numeric IDs, n1 = 2 and n2 = 1 that is 16 + 16 + 8 = 40 and 16.
  if (!unitblocksmatch(fp, 0, static_cast<uint64_t>(counts.N2), {n1 + 2 * static_cast<uint64_t>(idlen) + n2, n1},
                       static_cast<uint64_t>(counts.N1)))
    fatalexit(kExitEof, name);
  if (mdm.missingflag == 0) mdm.deletenow = 1;
  setsymbols();
}

void readmdmheader() { readmdmheaderfrom(runfiles.mdmfile, runfiles.mdmname); }

int readunitblockfrom(FILE* fp, const std::string& name, int n1, int* count, int readmeans, double* means,
                      double* records, double* level2values, UnitId* level3id, UnitId* level2id) {
  int32_t c;
  if (!readunitcount(fp, c)) return 0;
  checkinterrupt();
  // Must come before the records are read: the caller's buffer has room for maxunitsize records
  // only.
  if (c < 1 || c > mdm.maxunitsize) badcounts(name, "unit block larger than the largest unit size");
  *count = c;
  MdmReader r(fp, name);
  // Without readmeans, or with no level-1 variables, a null pointer is passed in place of the
  // caller's means buffer.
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
  // At most 12 characters are copied into 13 zeroed bytes, so a zero always ends the field; an
  // 8-character ID is followed by five zeros and a longer one is cut at 12.
  char c[13] = {};
  if (!numeric) std::memcpy(c, u.text.data(), std::min<size_t>(u.text.size(), 12));
  writemdmid(fp, numeric != 0, u.num, c);
}
}  // namespace

void writemdmheader(FILE* fp, float version) {
  MdmHeaderValues v = newmdmheader(ProgramId::veq3);
  v.version = static_cast<double>(version);
  for (int l = 0; l < 3; ++l) {
    v.setnvar(l, l == 0 ? counts.n1 : l == 1 ? counts.n2 : counts.n3);
    v.setnrec(l, static_cast<int32_t>(l == 0 ? counts.N1 : l == 1 ? counts.N2 : counts.N3));
    v.names[l] = mdm.names[l];
    v.paths[l] = mdm.rawfilenames[l];
  }
  v.set(MdmField::missingflag, mdm.missingflag);
  v.set(MdmField::deletenow, mdm.deletenow);
  v.set(MdmField::mdmtype, mdm.mdmtype);
  // The sign carries the ID kind: type 3 is stored as -3 with numeric IDs and as 3 with character
  // IDs. The header reader splits the two again.
  v.set(MdmField::rawdatatype, mdm.numericids ? -mdm.rawdatatype : mdm.rawdatatype);
  v.set(MdmField::maxunitsize, mdm.maxunitsize);
  // Slot 0 of each list as the state holds it.
  v.ownslot0 = true;
  writemdmheader(fp, ProgramId::veq3, v);
  const int n[3] = {counts.n1, counts.n2, counts.n3};
  for (int l = 0; l < 3; ++l) writemdmdoubles(fp, mdm.grandmeans[l], static_cast<size_t>(n[l]));
  for (int k = 0; k < counts.N3; ++k) {
    UnitId u;
    // An ID list shorter than N3 yields default IDs, so N3 entries are written in any case and the
    // table keeps the length mdmheadersize computes.
    if (mdm.numericids && k < static_cast<int>(mdm.l3idnum.size())) u.num = mdm.l3idnum[k];
    if (!mdm.numericids && k < static_cast<int>(mdm.l3idchar.size())) u.text = mdm.l3idchar[k];
    putid(fp, mdm.numericids, u);
  }
  writemdmdoubles(fp, mdm.l3data, static_cast<size_t>(counts.N3) * static_cast<size_t>(counts.n3));
}

long mdmheadersize(int n1, int n2, int n3, long N3, bool numericids, float version) {
  MdmHeaderValues v = newmdmheader(ProgramId::veq3);
  v.version = static_cast<double>(version);
  v.setnvar(0, n1);
  v.setnvar(1, n2);
  v.setnvar(2, n3);
  // Works from its arguments, not from counts and mdm, because the build asks for the size before
  // it fills them. The parts are the shared header, the grand means and the level-3 table; 4 units
  // with numeric IDs and n3 = 2 add 4 * (8 + 16) = 96 bytes.
  long n = static_cast<long>(mdmheaderbytes(ProgramId::veq3, v)) + 8L * (n1 + n2 + n3);
  n += N3 * ((numericids ? 8 : 13) + 8L * n3);
  return n;
}

void writeunitblock(FILE* fp, int n1, int count, const double* means, const double* records,
                    const UnitId& level3id, const UnitId& level2id, int n2, const double* level2values) {
  // The order here is the one readunitblockfrom expects. The ID kind comes from mdm, so it must be
  // the kind the header declares.
  storeunit(fp, n1, count, means, records);
  putid(fp, mdm.numericids, level3id);
  putid(fp, mdm.numericids, level2id);
  for (int v = 0; v < n2; ++v) put_f64(fp, level2values[v]);
}

bool sameunitid(const UnitId& a, const UnitId& b) {
  if (mdm.numericids) return a.num == b.num;
  // Positions past the end of a text count as zero, so "ab" equals "AB", while "A" and "AB" differ
  // at the second character. Testing x alone is enough to stop, as x and y already match there.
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
  // Only the list of the file's ID kind is filled, so that one sets the range. In a numeric file
  // an index outside it gives 0.0, which looks like any other number; callers should check k
  // themselves.
  if (mdm.numericids) {
    if (static_cast<size_t>(k) < mdm.l3idnum.size()) u.num = mdm.l3idnum[static_cast<size_t>(k)];
  } else if (static_cast<size_t>(k) < mdm.l3idchar.size()) {
    u.text = mdm.l3idchar[static_cast<size_t>(k)];
  }
  return u;
}

}  // namespace veq3
