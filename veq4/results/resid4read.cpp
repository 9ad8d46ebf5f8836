/*
 * Reads back the binary streams and level-1 data that the residual files need, and ends the run
 * when a read falls short or a count does not fit. The two open functions give a DataSource: for
 * the MDM file, start lies past the header and the tables; for the work file it stays 0. seekdata
 * therefore returns to the first unit block of either one, and closedatasource ends its use.
 */
#include "veq4/results/resid4read.h"

#include <cstring>

#include "common/io/binio.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"
#include "common/run/fatal.h"
#include "common/run/scratch.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/mdmheader.h"
#include "veq4/model/runstate.h"

namespace veq4 {

namespace {

[[noreturn]] void ended(const std::string& what) { veq::fatalexit(veq::kExitEof, what); }

}  // namespace

NestingWalk nestingwalk() {
  NestingWalk w{sizes.N2, sizes.N3, sizes.N4};
  const char* what = "the nesting counts of the MDM file";
  if (w.N4 < 0 || w.N3 < 0 || w.N2 < 0) ended(what);
  // The lengths must match exactly: with N4 = 2 and l3per4 = {2, 1}, N3 must be 3, and l2per3 must
  // hold three counts that add up to N2.
  if (higher.l3per4.size() != static_cast<size_t>(w.N4) || higher.l2per3.size() != static_cast<size_t>(w.N3)) ended(what);
  long n3 = 0, n2 = 0;
  for (int c : higher.l3per4) {
    if (c < 0) ended(what);
    n3 += c;
  }
  for (int c : higher.l2per3) {
    if (c < 0) ended(what);
    n2 += c;
  }
  if (n3 != w.N3 || n2 != w.N2) ended(what);
  // The ID type decides which table is measured; a longer table is accepted, a shorter one ends
  // the run.
  const size_t ids4 = mdm.numericids ? higher.l4idnum.size() : higher.l4idtext.size();
  const size_t ids3 = mdm.numericids ? higher.l3idnum.size() : higher.l3idtext.size();
  if (ids4 < static_cast<size_t>(w.N4) || ids3 < static_cast<size_t>(w.N3)) ended("the unit IDs of the MDM file");
  return w;
}

void needvalues(const std::vector<double>& v, size_t n, const char* what) {
  if (v.size() < n) ended(what);
}

void rewindstream(FILE* fp, const char* what) {
  if (!fp || std::fseek(fp, 0, SEEK_SET) != 0) ended(what);
}

void readdoubles(FILE* fp, double* v, size_t n, const char* what) {
  for (size_t i = 0; i < n; ++i)
    if (!veq::try_get_f64(fp, v[i])) ended(what);
}

L2Unit readl2unit(FILE* fp, double* l2values, size_t K2) {
  const char* what = "level-2 unit scratch file";
  L2Unit u;
  int32_t m = 0;
  if (!veq::try_get_i32(fp, m) || m < 0) ended(what);
  u.count = m;
  if (mdm.numericids) {
    if (!veq::try_get_f64(fp, u.numid)) ended(what);
  } else {
    // A text ID takes 13 bytes; strnlen stops at 12, so the ID needs no terminating zero in the
    // stream.
    char b[13];
    if (!veq::freadok(13, b, fp)) ended(what);
    u.textid.assign(b, strnlen(b, 12));
  }
  readdoubles(fp, l2values, K2, what);
  return u;
}

DataSource openmdmdata() {
  DataSource s;
  s.name = runfiles.mdmname;
  s.fp = veq::openfile(s.name, "rb");
  // The header as the reader took it, then the grand means, the level-3 and level-4 tables and
  // the count table: the unit blocks follow.
  veq::MdmReader rd = veq::MdmReader::whole(s.fp, s.name);
  veq::MdmHeaderReader h(rd, veq::ProgramId::veq4, true);
  h.readthrough(veq::MdmField::magic);
  if (!h.magicok()) ended(s.name);
  h.readall();
  const veq::MdmHeaderValues& v = h.values();
  // An ID takes 8 bytes as a number or 13 as text, the widths readl2unit reads too.
  const uint64_t id = v.get(veq::MdmField::rawdatatype) < 0 ? 8 : 13;
  uint64_t n[kLevels];
  for (int l = 0; l < kLevels; ++l) n[l] = static_cast<uint64_t>(v.nvar(l));
  const uint64_t N3 = static_cast<uint64_t>(v.nrec(2)), N4 = static_cast<uint64_t>(v.nrec(3));
  // Bytes from the header to the first unit block. With 10 level-3 units, 8-byte IDs and two
  // level-3 variables, the level-3 table takes 10 x (16 + 16) = 320 bytes.
  uint64_t rest = (n[0] + n[1] + n[2] + n[3]) * 8;
  rest += N3 * (2 * id + n[2] * 8);
  rest += N4 * (id + n[3] * 8);
  rest += (N4 + N3) * 4;
  const long here = std::ftell(s.fp);
  // The skip is compared with the bytes left because fseek can move past the end of a file without
  // failing.
  if (here < 0 || rest > rd.left()) ended(s.name);
  s.start = here + static_cast<long>(rest);
  seekdata(s);
  return s;
}

DataSource openworkdata() {
  DataSource s;
  s.name = posterior.workdataname;
  if (s.name.empty()) ended("the work data file");
  s.fp = veq::openfile(s.name, "rb");
  return s;
}

void seekdata(const DataSource& s) {
  if (std::fseek(s.fp, s.start, SEEK_SET) != 0) ended(s.name);
}

void closedatasource(DataSource& s) {
  if (s.fp) std::fclose(s.fp);
  // With fp cleared, a second close does nothing.
  s.fp = nullptr;
}

void readworkblock(const DataSource& s, size_t maxm, int K1, int K2, int& m, std::vector<double>& records,
                   std::vector<double>& l2values) {
  int32_t c = 0;
  // The count is held to 0..maxm before it sizes the buffer, so a damaged count cannot ask for
  // more than maxm records.
  if (!veq::try_get_i32(s.fp, c) || c < 0 || static_cast<size_t>(c) > maxm) ended(s.name);
  m = c;
  records.resize(static_cast<size_t>(m) * K1);
  l2values.resize(static_cast<size_t>(K2));
  readdoubles(s.fp, records.data(), records.size(), s.name.c_str());
  readdoubles(s.fp, l2values.data(), l2values.size(), s.name.c_str());
}

}  // namespace veq4
