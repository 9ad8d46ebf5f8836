// A blank number field of a fixed-format (ASCII) raw file is a missing value, whichever program
// builds the MDM file and whichever of its files holds it: at level 1 without missing-value codes
// the build stops, above level 1 the unit goes (or, where the program allows no missing data
// there, the build stops), and the missing-value code never reaches the MDM file as a datum.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

// The attribute sits on a separate declaration because GCC does not accept it after the declarator
// of a definition. With it the compiler checks the arguments against the format, as printf's are
// checked.
std::string line(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* f, ...) {
  // vsnprintf cuts the text at 255 characters; the fixtures' records stay below 30. The newline is
  // added after formatting, so a caller that extends a record must cut it off first.
  char buf[256];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return std::string(buf) + "\n";
}

// A value of the fixtures, different enough from record to record to fill every variable.
double val(int a, int b, int c = 0) { return ((a * 7 + b * 3 + c * 5) % 11) / 2.0 - 2.0; }

// The template t.mdmt and the raw files of one program's build, by file name.
struct Fixture {
  // Serves both as the key of fixture() and as the name of the binary that build() runs.
  std::string prog;
  // File name to whole text. The fixtures append with += through operator[], which starts a
  // missing entry as an empty string, so no file needs to be set up first.
  std::map<std::string, std::string> files;
};

// veq4: 3 level-4 units of 3 level-3 units of 3 level-2 units of 3 records.
Fixture veq4fixture() {
  Fixture f{"veq4", {}};
  // The formats fix the columns that the test's cases blank: in l1.dat three IDs of two columns
  // fill 1 to 6, Y is 7 to 12 and X 13 to 18. A change here must be matched in the line() calls
  // below and in the table of cases.
  f.files["t.mdmt"] =
      "#VEQ4 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
      "l4fname:l4.dat\nnuml1var:2\nnuml2var:1\nnuml3var:1\nnuml4var:1\nl1format:(A2,A2,A2,2F6.2)\n"
      "l2format:(A2,A2,A2,F6.2)\nl3format:(A2,A2,F6.2)\nl4format:(A2,F6.2)\nl1missing:n\nmdmname:t.mdm\n"
      "*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nW\n*end l2vars\n*begin l3vars\nZ\n*end l3vars\n"
      "*begin l4vars\nV\n*end l4vars\n";
  for (int a = 1; a <= 3; ++a) {
    // val() runs from -2.00 to 3.00 in steps of 0.5, so %6.2f fills exactly six columns. For a =
    // 1, val(1, 0) = 7 / 2.0 - 2.0 = 1.50 and the record is " 1  1.50".
    f.files["l4.dat"] += line("%2d%6.2f", a, val(a, 0));
    for (int b = 1; b <= 3; ++b) {
      f.files["l3.dat"] += line("%2d%2d%6.2f", a, b, val(a, b));
      for (int c = 1; c <= 3; ++c) {
        f.files["l2.dat"] += line("%2d%2d%2d%6.2f", a, b, c, val(b, c, a));
        // i is not written to the record; it only varies the values. The nesting leaves the 81
        // records sorted by their IDs, with the records of one unit together.
        for (int i = 1; i <= 3; ++i)
          f.files["l1.dat"] += line("%2d%2d%2d%6.2f%6.2f", a, b, c, val(i, c, b), val(a, i, c));
      }
    }
  }
  return f;
}

// veq3: 3 level-3 units of 3 level-2 units of 3 records.
Fixture veq3fixture() {
  Fixture f{"veq3", {}};
  f.files["t.mdmt"] =
      "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
      "numl1var:2\nnuml2var:1\nnuml3var:1\nl1format:(A2,A2,2F6.2)\nl2format:(A2,A2,F6.2)\nl3format:(A2,F6.2)\n"
      "l1missing:n\nmdmname:t.mdm\n*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nW\n*end l2vars\n"
      "*begin l3vars\nZ\n*end l3vars\n";
  // One ID fewer than in veq4's files, so each value starts two columns earlier: Y of l1.dat is at
  // 5 to 10, Z of l3.dat at 3 to 8.
  for (int a = 1; a <= 3; ++a) {
    f.files["l3.dat"] += line("%2d%6.2f", a, val(a, 0));
    for (int b = 1; b <= 3; ++b) {
      f.files["l2.dat"] += line("%2d%2d%6.2f", a, b, val(a, b));
      for (int i = 1; i <= 3; ++i) f.files["l1.dat"] += line("%2d%2d%6.2f%6.2f", a, b, val(i, b, a), val(a, i, b));
    }
  }
  return f;
}

// zuk2: 3 rows crossed with 3 columns, 2 records a cell, in row order.
Fixture zuk2fixture() {
  Fixture f{"zuk2", {}};
  f.files["t.mdmt"] =
      "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nrowfname:row.dat\ncolfname:col.dat\n"
      "numl1var:2\nnumrowvar:1\nnumcolvar:1\nl1format:(A2,A2,2F6.2)\nrowformat:(A2,F6.2)\ncolformat:(A2,F6.2)\n"
      "l1missing:n\nmdmname:t.mdm\n*begin l1vars\nscore\nses\n*end l1vars\n*begin rowvars\nw1\n*end rowvars\n"
      "*begin colvars\nz1\n*end colvars\n";
  // Rows and columns are both three, so one loop writes both files; the second argument of val()
  // keeps their values apart: val(1, 1) = 3.00 but val(1, 2) = -1.00.
  for (int r = 1; r <= 3; ++r) {
    f.files["row.dat"] += line("%2d%6.2f", r, val(r, 1));
    f.files["col.dat"] += line("%2d%6.2f", r, val(r, 2));
    for (int c = 1; c <= 3; ++c)
      for (int i = 1; i <= 2; ++i) f.files["l1.dat"] += line("%2d%2d%6.2f%6.2f", r, c, val(r, c, i), val(i, r, c));
  }
  return f;
}

// zuk3: 3 clusters of 2 columns each; 3 rows with a record in every column.
Fixture zuk3fixture() {
  Fixture f{"zuk3", {}};
  f.files["t.mdmt"] =
      "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nrowfname:row.dat\ncolfname:col.dat\n"
      "clusfname:clus.dat\nnuml1var:2\nnumrowvar:1\nnumcolvar:1\nnumclusvar:1\nl1format:(3A2,2F6.2)\n"
      "rowformat:(A2,F6.2)\ncolformat:(2A2,F6.2)\nclusformat:(A2,F6.2)\nl1missing:n\nmdmname:t.mdm\n"
      "*begin l1vars\ny\nx\n*end l1vars\n*begin rowvars\nw\n*end rowvars\n*begin colvars\nv\n*end colvars\n"
      "*begin clusvars\nz\n*end clusvars\n";
  for (int s = 1; s <= 3; ++s) f.files["clus.dat"] += line("%2d%6.2f", s, val(s, 3));
  // (c + 1) / 2 in integer arithmetic puts columns 1 and 2 in cluster 1, 3 and 4 in 2, 5 and 6 in
  // 3. The level-1 records below repeat the same expression, so that a record names the cluster
  // its column belongs to.
  for (int c = 1; c <= 6; ++c) f.files["col.dat"] += line("%2d%2d%6.2f", c, (c + 1) / 2, val(c, 4));
  for (int r = 1; r <= 3; ++r) {
    f.files["row.dat"] += line("%2d%6.2f", r, val(r, 5));
    for (int c = 1; c <= 6; ++c)
      f.files["l1.dat"] += line("%2d%2d%2d%6.2f%6.2f", r, c, (c + 1) / 2, val(r, c, 1), val(c, r, 2));
  }
  return f;
}

// veqzuk: 6 level-2 units, each in one of 3 rows and one of 3 columns, of 3 records.
Fixture veqzukfixture() {
  Fixture f{"veqzuk", {}};
  f.files["t.mdmt"] =
      "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nrowfname:row.dat\n"
      "colfname:col.dat\nnuml1var:2\nnuml2var:1\nnumrowvar:1\nnumcolvar:1\nl1format:(A2,2F6.2)\n"
      "l2format:(3A2,F6.2)\nrowformat:(A2,F6.2)\ncolformat:(A2,F6.2)\nl1missing:n\nmdmname:t.mdm\n"
      "*begin l1vars\ny\nx\n*end l1vars\n*begin l2vars\nx2\n*end l2vars\n*begin rowvars\nw1\n*end rowvars\n"
      "*begin colvars\nz1\n*end colvars\n";
  for (int r = 1; r <= 3; ++r) {
    f.files["row.dat"] += line("%2d%6.2f", r, val(r, 6));
    f.files["col.dat"] += line("%2d%6.2f", r, val(r, 7));
  }
  // The two expressions give units 1 to 6 the ID pairs (2,1), (3,2), (1,2), (2,3), (3,3) and
  // (1,1): six different cells, with each row and each column used twice. The level-1 records
  // carry the unit's ID alone.
  for (int u = 1; u <= 6; ++u) {
    f.files["l2.dat"] += line("%2d%2d%2d%6.2f", u, u % 3 + 1, (u / 2) % 3 + 1, val(u, 8));
    for (int i = 1; i <= 3; ++i) f.files["l1.dat"] += line("%2d%6.2f%6.2f", u, val(u, i, 1), val(i, u, 2));
  }
  return f;
}

// The records of one person on the 4 occasions: the occasion's indicator among o1..o4.
std::string indicators(int t) { return line("%2d%2d%2d%2d", t == 0, t == 1, t == 2, t == 3).substr(0, 8); }

// nokt: 4 persons on 4 occasions.
Fixture noktfixture() {
  Fixture f{"nokt", {}};
  // The four indicators are level-1 variables too, hence numl1var:7, and are named again under
  // indicvars. In l1.dat they take two columns each, 21 to 28, after the ID and three values.
  f.files["t.mdmt"] =
      "#NOKT MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nnuml1var:7\nnuml2var:1\n"
      "l1format:(A2,3F6.2,4F2.0)\nl2format:(A2,F6.2)\nmdmname:t.mdm\n"
      "*begin l1vars\ny\ntime\nx\no1\no2\no3\no4\n*end l1vars\n*begin l2vars\nw\n*end l2vars\n"
      "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";
  for (int p = 1; p <= 4; ++p) {
    f.files["l2.dat"] += line("%2d%6.2f", p, val(p, 9));
    // substr(0, 20) keeps the ID and three values (2 + 3 * 6 columns) and drops line()'s newline,
    // so the indicators continue the same record. At t = 2 they read " 0 0 1 0".
    for (int t = 0; t < 4; ++t)
      f.files["l1.dat"] += line("%2d%6.2f%6.2f%6.2f", p, val(p, t, 1), double(t), val(t, p, 2)).substr(0, 20) +
                           indicators(t) + "\n";
  }
  return f;
}

// nokt2: 3 groups of 3 persons on 4 occasions.
Fixture nokt2fixture() {
  Fixture f{"nokt2", {}};
  f.files["t.mdmt"] =
      "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
      "numl1var:6\nnuml2var:1\nnuml3var:1\nl1format:(A2,A2,2F6.2,4F2.0)\nl2format:(A2,A2,F6.2)\n"
      "l3format:(A2,F6.2)\nmdmname:t.mdm\n*begin l1vars\ny\ntime\no1\no2\no3\no4\n*end l1vars\n"
      "*begin l2vars\nw\n*end l2vars\n*begin l3vars\ng\n*end l3vars\n*begin indicvars\no1\no2\no3\no4\n"
      "*end indicvars\n";
  for (int g = 1; g <= 3; ++g) {
    f.files["l3.dat"] += line("%2d%6.2f", g, val(g, 10));
    for (int p = 1; p <= 3; ++p) {
      f.files["l2.dat"] += line("%2d%2d%6.2f", g, p, val(g, p, 11));
      // Here the cut is at 16: two IDs of two columns and two values of six. Each person has a
      // record on each of the four occasions.
      for (int t = 0; t < 4; ++t)
        f.files["l1.dat"] +=
            line("%2d%2d%6.2f%6.2f", g, p, val(g, p, t), double(t)).substr(0, 16) + indicators(t) + "\n";
    }
  }
  return f;
}

// A name not listed falls through to the nokt2 fixture, whose prog is then what gets built; a new
// program needs its own line before the last.
Fixture fixture(const std::string& prog) {
  if (prog == "veq4") return veq4fixture();
  if (prog == "veq3") return veq3fixture();
  if (prog == "zuk2") return zuk2fixture();
  if (prog == "zuk3") return zuk3fixture();
  if (prog == "veqzuk") return veqzukfixture();
  if (prog == "nokt") return noktfixture();
  return nokt2fixture();
}

// Columns [from, from + width) (from 1) of line 3 of text made blank.
std::string blankfield(const std::string& text, size_t from, size_t width) {
  size_t at = 0;
  for (int k = 0; k < 2; ++k) at = text.find('\n', at) + 1;
  std::string out = text;
  out.replace(at + from - 1, width, std::string(width, ' '));
  return out;
}

// Runs in the work folder because the template names its raw files without a path. The exit code
// is left to the caller, as some builds are expected to stop.
e2e::ProgResult build(const e2e::WorkDir& w, const Fixture& f) {
  for (const auto& [name, text] : f.files) writefile(w.path(name), text);
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-12-17T10:11:12"};
  return e2e::runprog({e2e::binpath(f.prog), "-nowait", "-r", "t.mdmt"}, o);
}

// Whether the bytes hold the double -1e36, the code of a missing value.
bool holdsmissingcode(const std::string& bytes) {
  const double m = -1.0e36;
  char b[sizeof m];
  std::memcpy(b, &m, sizeof m);
  // The search compares bytes at any offset, so it needs no knowledge of the layout. It finds the
  // code only as an eight-byte double in this machine's byte order; the explicit length keeps any
  // zero bytes in the pattern.
  return bytes.find(std::string(b, sizeof b)) != std::string::npos;
}

// The baseline for the next test: since the unedited fixtures build with no deletion, a deletion
// or stop there comes from the blanked field.
TEST(BlankAsciiField, FixturesWithoutBlanksBuildWithoutDeletions) {
  for (const char* prog : {"veq4", "veq3", "zuk2", "zuk3", "veqzuk", "nokt", "nokt2"}) {
    SCOPED_TRACE(prog);
    e2e::WorkDir w;
    const e2e::ProgResult r = build(w, fixture(prog));
    EXPECT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(r.out.find("deleted"), std::string::npos) << r.out;
    EXPECT_FALSE(holdsmissingcode(readfile(w.path("t.mdm"))));
  }
}

TEST(BlankAsciiField, IsAMissingValueAtEveryLevelOfEveryBuild) {
  struct Case {
    const char* prog;
    const char* file;  // its line 3 gets the blank field
    // Counted from 1 and taken from the template's format: zuk3's col.dat has two IDs before its
    // value, so the field starts at 5, while its row.dat has one and starts at 3.
    size_t from, width;
    int exitcode;
    // Looked for anywhere in the output, so a part of a line is enough. The wording differs
    // between programs: zuk2 says "row-level cases", zuk3 and veqzuk "row cases".
    const char* message;
  };
  const char* const stop1 = "There are missing data at level-1. Unable to continue.\n";
  const Case cases[] = {
      {"veq4", "l1.dat", 7, 6, 100, stop1},
      {"veq4", "l2.dat", 7, 6, 0, "1 level-2 cases were deleted due to missing data."},
      {"veq4", "l3.dat", 5, 6, 0, "1 level-3 cases were deleted due to missing data."},
      {"veq4", "l4.dat", 3, 6, 0, "1 level-4 cases were deleted due to missing data."},
      {"veq3", "l1.dat", 5, 6, 100, stop1},
      {"veq3", "l2.dat", 5, 6, 0, "1 level-2 cases were deleted due to missing data."},
      {"veq3", "l3.dat", 3, 6, 0, "1 level-3 cases were deleted due to missing data."},
      {"zuk2", "l1.dat", 5, 6, 100, stop1},
      {"zuk2", "row.dat", 3, 6, 0, "1 row-level cases were deleted due to missing data."},
      {"zuk2", "col.dat", 3, 6, 0, "1 column-level cases were deleted due to missing data."},
      {"zuk3", "l1.dat", 7, 6, 100, stop1},
      {"zuk3", "row.dat", 3, 6, 0, "1 row cases were deleted due to missing data."},
      {"zuk3", "col.dat", 5, 6, 0, "1 column cases were deleted due to missing data."},
      {"zuk3", "clus.dat", 3, 6, 0, "1 cluster cases were deleted due to missing data."},
      {"veqzuk", "l1.dat", 3, 6, 100, stop1},
      {"veqzuk", "l2.dat", 7, 6, 0, "1 level-2 cases were deleted due to missing data."},
      {"veqzuk", "row.dat", 3, 6, 0, "1 row cases were deleted due to missing data."},
      {"veqzuk", "col.dat", 3, 6, 0, "1 column cases were deleted due to missing data."},
      {"nokt", "l1.dat", 3, 6, 100, stop1},
      {"nokt", "l2.dat", 3, 6, 0, "1 level-2 cases were deleted due to missing data."},
      {"nokt2", "l1.dat", 5, 6, 100, stop1},
      {"nokt2", "l2.dat", 5, 6, 100, "Missing data not allowed at level 2. Unable to continue.\n"},
      {"nokt2", "l3.dat", 3, 6, 0, "1 level-3 cases were deleted due to missing data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prog) + " " + c.file);
    e2e::WorkDir w;
    // Each case starts from a new fixture and a new folder, so one case's blank or MDM file cannot
    // affect the next.
    Fixture f = fixture(c.prog);
    f.files[c.file] = blankfield(f.files[c.file], c.from, c.width);
    const e2e::ProgResult r = build(w, f);
    EXPECT_EQ(r.exitcode, c.exitcode) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // A stopped build must leave no MDM file behind, not even a partial one; a finished build must
    // have dropped the unit rather than stored the code as its value.
    if (c.exitcode != 0) {
      EXPECT_FALSE(std::filesystem::exists(w.path("t.mdm")));
    } else {
      EXPECT_FALSE(holdsmissingcode(readfile(w.path("t.mdm"))));
    }
  }
}

}  // namespace
