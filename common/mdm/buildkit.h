// The steps every MDM build repeats, whatever its number of levels: the variables taken from a
// raw file, the statistics file and the scratch file of unit blocks, the console-and-file
// messages, the missing-value rules for a unit's level-1 records, the unit means and the
// descriptive-statistics tables, copying the unit blocks behind the header, and the closing
// lines of the statistics file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/mdm/mdmfile.h"
#include "common/rawdata/rawfile.h"

namespace veq {

// The name of a raw-data kind in messages ("ASCII", "SYSTAT", "SAS transport", ...).
const char* rawkindname(int kind);

// Variables the build takes from the level's raw file: ASCII the values of its format; SYSTAT
// the chosen list when there is one; otherwise the dictionary variables with selection code 1.
int chosenvars(int level);

// A value that is not a finite number (nan, inf, beyond the range of a double) would spoil every
// sum of the analysis: the build ends (code 100) naming the file ("Level-2 file"), its record
// and the value ("variable SES", "the unit ID").
[[noreturn]] void refusenonfinite(const std::string& file, long record, const std::string& what);

// A statistics-package file whose data end before its header says they do ends the build (code
// 4) naming the file (refusecutshort of the readers, which check it themselves at the end of
// the data; records is no longer needed).
void checkcomplete(int level, long records);

// Closes the stream of the level's raw file (createsettings.raw[level].fp) when one is open.
void closerawstream(int level);
// Closes the level's raw file whatever its kind: its stream, the reader's hold on it and a
// Stat/Transfer file.
void closerawfile(int level);

// The statistics file and the scratch file of a build, closed however the build ends: the
// statistics file of a failed build keeps its messages (a failed write removes it; an interrupt
// leaves the previous file in place), the scratch file goes.
struct BuildFiles {
  FILE* sts = nullptr;
  FILE* scratch = nullptr;
  ~BuildFiles();
  // Opens the statistics file stsname; run messages go to it from now on.
  FILE* openstats(const char* stsname);
  // Closes the statistics file with a check after its closing lines (see writebuildfooter).
  void closestats();
};

// The check of an MDM build before it writes anything (code 100 for a fault): the MDM file, the
// statistics file stsname and the repeat template are neither the template read nor one of the
// raw files (but the repeat template may replace the template it repeats, which is read whole
// first), nor one another; names from createsettings.
void refusebuildfiles(const char* stsname);

// Text on the console and in the statistics file.
void both(FILE* sts, const std::string& text);

// A raw record the reader could not take: "problem at line <record>" and code 100.
[[noreturn]] void problemat(long record);

// The level-1 file's records of one unit do not stand together in the order the build needs:
// the build ends (code 100), console and statistics file saying which ID to sort by ("row ID"),
// since the records of the unit's later run would be lost or paired with another unit.
[[noreturn]] void level1notsorted(FILE* sts, const std::string& idname);

// Per variable: non-missing count, sum, sum of squares, minimum, maximum, mean.
struct VarStats {
  std::vector<long> n;
  std::vector<double> sum, sumsq, min, max, mean;
  explicit VarStats(int k);
  void add(size_t k, double v);
  // mean = sum / n (0 for a variable without values).
  void meansbycount();
  // mean = sum / total (level-2 and up: every unit has every value).
  void meansover(double total);
  // The descriptive-statistics table of a level (names: slot 0 the intercept).
  void print(FILE* fp, int level, const std::vector<VarName13>& names) const;
};

// A value of the build's raw data that counts as missing.
using MissingRule = bool (*)(double);
// The rule of the builds that take only the missing-value code itself as missing.
bool ismissingcode(double v);
// The rule by which a value of the build's raw data counts as missing, given the build's rule for
// the missing values of the statistics packages: in an ASCII file it is a blank field, which the
// reader gives as missingval (the codes declared for ASCII level-1 data are applied apart).
MissingRule rawmissing(MissingRule packagerule);

// ASCII data with missing values declared: values equal to their variable's code (codes[k] for
// variable k of nv) become missingval.
void applymisscodes(std::vector<double>& records, size_t nv, const std::vector<double>& codes);
// The level-1 records of one unit (nrec records of nv values) with missing values: without
// missing data declared the build ends ("There are missing data at level-1"); a record all
// missing, or any missing when deletion is now, leaves the unit. Returns the records kept.
size_t dropmissingrecords(std::vector<double>& records, size_t nrec, size_t nv, const MdmCreateSettings& cs, FILE* sts,
                          MissingRule missing);
// The unit means of nv variables over the unit's nrec records (the sum of the non-missing values
// over nrec); each non-missing value also enters stats.
void unitmeans(const std::vector<double>& records, size_t nrec, size_t nv, VarStats& stats, std::vector<double>& means,
               MissingRule missing);
// Whether any of the n values x counts as missing under the rule.
bool anymissing(const double* x, size_t n, MissingRule missing);
// Whether every one of the n values is a finite number: v - v is 0 for a finite v and nan for the
// others, and a nan stays in the sum.
inline bool allfinite(const double* v, size_t n) {
  double zero = 0.0;
  for (size_t i = 0; i < n; ++i) zero += v[i] - v[i];
  return zero == 0.0;
}
// unitmeans for nrec > 0 records none of whose values counts as missing.
void unitmeanscomplete(const double* x, size_t nrec, size_t nv, VarStats& stats, double* means);

// Copies the unit blocks of the scratch file behind the header in out (code 6 when the scratch
// file cannot be rewound, 5 on a short write, 4 on a failed read); poll: the copy honours a
// pending interrupt after each piece.
void copyunitblocks(FILE* scratch, FILE* out, bool poll);

// The unit blocks of a build, written once. Into an MDM output that is a regular file they go
// straight behind room left for the header, which is written last at the start of the file
// (when the header turns out longer or shorter than the room left, the blocks move to meet it).
// Into any other output (a device, a pipe, none yet) they go through a scratch file that is
// copied behind the header. A failed write ends the run with code 5.
class UnitBlockWriter {
 public:
  UnitBlockWriter() = default;
  ~UnitBlockWriter();
  UnitBlockWriter(const UnitBlockWriter&) = delete;
  UnitBlockWriter& operator=(const UnitBlockWriter&) = delete;
  // Starts the blocks; headerbytes: the size the header is expected to have.
  void start(FILE* out, long headerbytes);
  void write(const void* p, size_t n);
  void write(const UnitBlock& b) { write(b.data(), b.size()); }
  // The unit block of count records: count, the nmeans means, the nvalues values behind them
  // (the bytes UnitBlock gives), put together in the writer's buffer.
  void unit(int32_t count, const double* means, size_t nmeans, const double* values, size_t nvalues);
  // Writes the header (writeheader writes it to the stream it is given) at the start of out,
  // the blocks right behind it; out is left positioned at its end. poll: the copying honours a
  // pending interrupt after each piece.
  void finish(FILE* out, const std::function<void(FILE*)>& writeheader, bool poll);
  // Whether the blocks go straight into the output (for tests).
  bool direct() const { return fd_ >= 0; }

 private:
  void flush();
  // n bytes straight to the file, past the buffer.
  void put(const unsigned char* p, size_t n);
  int fd_ = -1;                    // the output's descriptor when writing straight into it
  FILE* scratch_ = nullptr;        // else the scratch file
  uint64_t base_ = 0;              // where the blocks begin in the output
  uint64_t written_ = 0;           // bytes of blocks on the file
  std::unique_ptr<unsigned char[]> buf_;  // blocks not yet on the file: used_ bytes
  size_t used_ = 0;
};

// The closing lines of the statistics file: template, MDM file name, date and time of the run.
void writebuildfooter(FILE* sts, const MdmCreateSettings& cs);
// The console's note that the statistics file holds extra messages.
void extramessagesnote(const char* stsname);

}  // namespace veq
