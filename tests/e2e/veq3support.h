// Support that the veq3 end-to-end tests share: the run of the program, the raw files and MDM
// build of three levels, and the readers of the files a run writes.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runprog.h"

namespace e2e {

// veq3 -nowait with args, run in the folder of w with the clock fixed (VEQ_NOW) and an empty
// standard input, killed after timeout seconds.
ProgResult runveq3(const WorkDir& w, std::vector<std::string> args, double timeout);
bool exists(const std::string& path);

// The raw files l1.dat, l2.dat and l3.dat and the creation template t.mdmt written in w, then
// "veq3 -r t.mdmt", which must succeed.
void makemdm3(const WorkDir& w, const std::string& l1, const std::string& l2, const std::string& l3,
              const std::string& mdmt);

// Columns of a CSV row "l3,l2,..." (indices into the row) and the names of their variables.
using Cols = std::vector<std::pair<int, std::string>>;
// The lines of the raw files of three levels from rows "l3,l2,...": a level-1 line per row, a
// level-2 line on the first row of each level-2 unit, a level-3 line on the first row of each
// level-3 unit; the IDs "%4d" and the values of the columns given "%10.4f" (column -1: the
// level-2 ID / 1000 at level 2, 0 at level 3).
struct RawLevels {
  std::string l1, l2, l3;
};
RawLevels rawlevels(const std::vector<std::vector<double>>& rows, const Cols& l1, const Cols& l2, const Cols& l3);
// The MDM file mdm of those raw files of rows "l3,l2,...", the variables named as given.
void buildmdm3rows(const WorkDir& w, const std::vector<std::vector<double>>& rows, const std::string& mdm,
                   const Cols& l1, const Cols& l2, const Cols& l3);
// The same with the rows of the CSV fixture csv of tests/data; edit, when given, may change a row
// first. A level 2 without variables gets W, the level-2 ID / 1000, as a stand-in.
void buildmdm3(const WorkDir& w, const std::string& csv, const std::string& mdm, const Cols& l1, Cols l2,
               const Cols& l3, const std::function<void(std::vector<double>&)>& edit = {});

// The records of tests/data/veq3/catpql3.csv: level-3 and level-2 IDs, yo, ym, x.
struct CatRecord {
  int k3 = 0, k2 = 0, yo = 0, ym = 0;
  double x = 0.0;
};
std::vector<CatRecord> catrecords();
// Raw files of three levels of those records (YO, YM, X; W2 = ID mod 3; Z3 = ID mod 2) and the
// MDM file mdm. edit may change a record (the i-th) before it is written; with missing, -99 is a
// missing value, deleted at analysis time; with y3, a level-1 Y3 follows YM: YM with its last two
// categories joined, coded 1, 10250 and 20500.
void buildcatmdm(const WorkDir& w, const std::string& mdm = "cat.mdm",
                 const std::function<void(CatRecord&, size_t)>& edit = {}, bool missing = false, bool y3 = false);

// The numbers of the file path, one after the other.
std::vector<double> filenumbers(const std::string& path);
// The lines of text that hold numbers, each read as numbers up to its first word that is not one.
std::vector<std::vector<double>> readrows(const std::string& text);

// |a - b| relative to |b|, or to 0.001 when |b| is smaller.
double rel(double a, double b);
// got and want of one size, every value within tol of its counterpart by rel.
void expectrel(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what);
// got and want of one size, the largest absolute difference below tol.
void expectnear(const std::vector<double>& got, const std::vector<double>& want, double tol,
                const std::string& what);

// A free-format residual file: its column names and rows ("." read as -99).
struct FreeFile {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  // The values of the column name (1e300 where a row is too short).
  std::vector<double> column(const std::string& name) const;
};
FreeFile readfree(const std::string& path);

// The listing without the weighting table (its heading to its "Precision" row) and the blank
// line after it.
std::string withoutweighting(const std::string& lis);

}  // namespace e2e
