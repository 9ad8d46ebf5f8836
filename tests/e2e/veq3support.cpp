// Support that the veq3 end-to-end tests share.
#include "veq3support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "e2efixture.h"

namespace e2e {

// The program and -nowait go in front of the caller's arguments. The fixed VEQ_NOW matters because
// listings are compared as whole texts, with golden files or between two runs.
ProgResult runveq3(const WorkDir& w, std::vector<std::string> args, double timeout) {
  args.insert(args.begin(), {binpath("veq3"), "-nowait"});
  ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = timeout;
  return runprog(args, o);
}

// True for a folder as well as a file; every failure of stat, not just a missing path, counts as
// absent.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The data files have fixed names, so the template must refer to l1.dat, l2.dat and l3.dat, and a
// second call in the same folder overwrites the first one's files.
void makemdm3(const WorkDir& w, const std::string& l1, const std::string& l2, const std::string& l3,
              const std::string& mdmt) {
  writefile(w.path("l1.dat"), l1);
  writefile(w.path("l2.dat"), l2);
  writefile(w.path("l3.dat"), l3);
  writefile(w.path("t.mdmt"), mdmt);
  auto b = runveq3(w, {"-r", "t.mdmt"}, 120);
  ASSERT_EQ(b.exitcode, 0) << b.out;
}

RawLevels rawlevels(const std::vector<std::vector<double>>& rows, const Cols& l1, const Cols& l2, const Cols& l3) {
  RawLevels r;
  int last2 = -1, last3 = -1;
  char buf[64];
  for (const std::vector<double>& row : rows) {
    const int k3 = static_cast<int>(row[0]), k2 = static_cast<int>(row[1]);
    // An ID above 9999 would take more than its four columns and push the rest of the line out of
    // the A4 fields.
    std::snprintf(buf, sizeof buf, "%4d%4d", k3, k2);
    r.l1 += buf;
    for (const auto& c : l1) {
      std::snprintf(buf, sizeof buf, "%10.4f", row[c.first]);
      r.l1 += buf;
    }
    r.l1 += "\n";
    // Both IDs are compared, so level-2 numbers may restart within each level-3 unit: rows (1,5)
    // and (2,5) give two level-2 lines. Rows of one unit must still be adjacent, or the unit is
    // written twice.
    if (k2 != last2 || k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%4d", k3, k2);
      r.l2 += buf;
      for (const auto& c : l2) {
        // A negative column gives a value made from the ID: unit 101 gets 0.1010.
        std::snprintf(buf, sizeof buf, "%10.4f", c.first < 0 ? k2 / 1000.0 : row[c.first]);
        r.l2 += buf;
      }
      r.l2 += "\n";
    }
    if (k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d", k3);
      r.l3 += buf;
      for (const auto& c : l3) {
        std::snprintf(buf, sizeof buf, "%10.4f", c.first < 0 ? 0.0 : row[c.first]);
        r.l3 += buf;
      }
      r.l3 += "\n";
    }
    last2 = k2;
    last3 = k3;
  }
  return r;
}

void buildmdm3rows(const WorkDir& w, const std::vector<std::vector<double>>& rows, const std::string& mdm,
                   const Cols& l1, const Cols& l2, const Cols& l3) {
  const RawLevels r = rawlevels(rows, l1, l2, l3);
  // Each name ends its own line, in the order in which rawlevels writes the values; the template
  // ties names to fields by that order.
  auto names = [](const Cols& v) {
    std::string s;
    for (const auto& c : v) s += c.second + "\n";
    return s;
  };
  // For example, fmt("A4,A4", 3) gives (A4,A4,3F10.4), the layout rawlevels writes for three
  // variables.
  auto fmt = [](const char* ids, size_t n) { return std::string("(") + ids + "," + std::to_string(n) + "F10.4)"; };
  makemdm3(w, r.l1, r.l2, r.l3,
           "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"
           "l3fname:l3.dat\nnuml1var:" + std::to_string(l1.size()) + "\nnuml2var:" + std::to_string(l2.size()) +
               "\nnuml3var:" + std::to_string(l3.size()) + "\nl1format:" + fmt("A4,A4", l1.size()) +
               "\nl2format:" + fmt("A4,A4", l2.size()) + "\nl3format:" + fmt("A4", l3.size()) +
               "\nl1missing:n\nmdmname:" + mdm + "\n*begin l1vars\n" + names(l1) + "*end l1vars\n*begin l2vars\n" +
               names(l2) + "*end l2vars\n*begin l3vars\n" + names(l3) + "*end l3vars\n");
}

void buildmdm3(const WorkDir& w, const std::string& csv, const std::string& mdm, const Cols& l1, Cols l2,
               const Cols& l3, const std::function<void(std::vector<double>&)>& edit) {
  std::vector<std::vector<double>> rows = readcsv(csv);
  // The edit comes before the rows are split into levels, so a changed ID also moves the unit
  // boundaries.
  if (edit)
    for (auto& row : rows) edit(row);
  // l2 is taken by value so that W can be added here without touching the caller's list.
  if (l2.empty()) l2.push_back({-1, "W"});
  buildmdm3rows(w, rows, mdm, l1, l2, l3);
}

std::vector<CatRecord> catrecords() {
  std::vector<CatRecord> recs;
  // Column 2 of the CSV is passed over; the fields come from columns 0, 1, 3, 4 and 5.
  for (const auto& row : readcsv("veq3/catpql3.csv")) {
    CatRecord r;
    r.k3 = static_cast<int>(row[0]);
    r.k2 = static_cast<int>(row[1]);
    r.yo = static_cast<int>(row[3]);
    r.ym = static_cast<int>(row[4]);
    r.x = row[5];
    recs.push_back(r);
  }
  return recs;
}

void buildcatmdm(const WorkDir& w, const std::string& mdm, const std::function<void(CatRecord&, size_t)>& edit,
                 bool missing, bool y3) {
  std::string l1, l2, l3;
  int last2 = -1, last3 = -1;
  char buf[128];
  const std::vector<CatRecord> recs = catrecords();
  for (size_t i = 0; i < recs.size(); ++i) {
    // The edit works on a copy, and i counts from 0 over the whole file. Units are detected after
    // it, from the edited IDs.
    CatRecord r = recs[i];
    if (edit) edit(r, i);
    // With y3, ym 2 becomes 10250 and every value other than 1 and 2 becomes 20500. The six
    // columns of this field are the F6.0 that the y3 form of l1format adds.
    if (y3)
      std::snprintf(buf, sizeof buf, "%4d%6d%3d%3d%6d%10.3f\n", r.k3, r.k2, r.yo, r.ym,
                    r.ym == 1 ? 1 : r.ym == 2 ? 10250 : 20500, r.x);
    else
      std::snprintf(buf, sizeof buf, "%4d%6d%3d%3d%10.3f\n", r.k3, r.k2, r.yo, r.ym, r.x);
    l1 += buf;
    // Only the level-2 ID is compared here, unlike in rawlevels, so neighbouring level-3 units
    // must not meet on the same level-2 ID.
    if (r.k2 != last2) {
      // The level-2 variable follows from the ID alone: unit 101 gets 101 % 3 = 2.
      std::snprintf(buf, sizeof buf, "%4d%6d%4d\n", r.k3, r.k2, r.k2 % 3);
      l2 += buf;
    }
    if (r.k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%4d\n", r.k3, r.k3 % 2);
      l3 += buf;
    }
    last2 = r.k2;
    last3 = r.k3;
  }
  // The y3 choices for the variable count, the format and the name list must change together with
  // the line written above.
  makemdm3(w, l1, l2, l3,
           std::string("#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"
                       "l3fname:l3.dat\n") +
               (y3 ? "numl1var:4\nnuml2var:1\nnuml3var:1\nl1format:(A4,A6,2F3.0,F6.0,F10.3)\n"
                   : "numl1var:3\nnuml2var:1\nnuml3var:1\nl1format:(A4,A6,2F3.0,F10.3)\n") +
               "l2format:(A4,A6,F4.0)\nl3format:(A4,F4.0)\n" +
               (missing ? "l1missing:y/SAME\n-99\ntimeofdeletion:analysis\n" : "l1missing:n\n") + "mdmname:" + mdm +
               (y3 ? "\n*begin l1vars\nYO\nYM\nY3\nX\n*end l1vars\n" : "\n*begin l1vars\nYO\nYM\nX\n*end l1vars\n") +
               "*begin l2vars\nW2\n*end l2vars\n*begin l3vars\nZ3\n*end l3vars\n");
}

// Reading stops at the first word that is not a number, so callers check the size of the result to
// notice a short read.
std::vector<double> filenumbers(const std::string& path) {
  std::istringstream in(readfile(path));
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

std::vector<std::vector<double>> readrows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::vector<double> row;
    for (double v; ls >> v;) row.push_back(v);
    // Lines that do not start with a number are dropped, so an index into the result is not a line
    // number of the text.
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// b is the reference value. The floor keeps a reference near zero from blowing up the ratio: a =
// 0.0005 against b = 0 gives 0.5, and a tolerance of 1e-3 then means 1e-6 in absolute terms.
double rel(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-3); }

void expectrel(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what) {
  // A size mismatch must stop here, since the loop indexes both vectors by the size of want.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_LT(rel(got[i], want[i]), tol) << what << "[" << i << "]: " << got[i] << " vs " << want[i];
}

void expectnear(const std::vector<double>& got, const std::vector<double>& want, double tol,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double worst = 0.0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
  EXPECT_LT(worst, tol) << what;
}

// An unknown name gives an empty vector, and a name that occurs twice gives the values of both
// columns, one after the other. The 1e300 keeps the result aligned with the rows.
std::vector<double> FreeFile::column(const std::string& name) const {
  std::vector<double> v;
  for (size_t c = 0; c < names.size(); ++c)
    if (names[c] == name)
      for (const auto& r : rows) v.push_back(c < r.size() ? r[c] : 1e300);
  return v;
}

FreeFile readfree(const std::string& path) {
  FreeFile f;
  std::istringstream in(readfile(path));
  std::string line, cell;
  // An empty file gives no names and no rows.
  if (!std::getline(in, line)) return f;
  std::istringstream h(line);
  while (std::getline(h, cell, ',')) f.names.push_back(cell);
  while (std::getline(in, line)) {
    std::istringstream r(line);
    // Only a cell that is exactly "." counts as missing; atof turns other text that is not a
    // number into 0. A blank line still adds an empty row.
    std::vector<double> row;
    while (std::getline(r, cell, ',')) row.push_back(cell == "." ? -99.0 : std::atof(cell.c_str()));
    f.rows.push_back(row);
  }
  return f;
}

std::string withoutweighting(const std::string& lis) {
  std::istringstream in(lis);
  std::string line, out;
  // skip holds from the heading of the table to its Precision row; blank holds for just the one
  // line after that row.
  bool skip = false, blank = false;
  while (std::getline(in, line)) {
    if (line.find("Weighting Specification") != std::string::npos) skip = true;
    // The row must begin with " Precision", and the continue drops it too. Without such a row,
    // everything from the heading on would be left out.
    if (skip && line.find(" Precision") == 0) {
      skip = false;
      blank = true;
      continue;
    }
    if (blank && line.empty()) {
      blank = false;
      continue;
    }
    // Clearing the flag on any other line keeps later blank lines in the result; only one directly
    // after the table goes.
    blank = false;
    // Every kept line gets a newline, so the result can equal an untouched listing only if that
    // listing ends with one.
    if (!skip) out += line + "\n";
  }
  return out;
}

}  // namespace e2e
