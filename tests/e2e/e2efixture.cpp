/*
 * Turns CSV fixtures into the input files of a veq2 run and reads numbers back from reference
 * files and listings. Rows from readcsv go through writerawfiles, which numbers each row within
 * its unit and lets a split function share out its values between a level-1 and a level-2 file.
 * buildmdm chains those files, a template describing their columns and the run itself, so the line
 * layout and the template's format text must change together. A missing file, key or label gives
 * an empty result, so callers have to check sizes before they index.
 */
#include "e2efixture.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

// "%4d" and count "%10.4f" values, then the line end.
std::string rawline(int unit, const double* v, int count) {
  char buf[32];
  // Unit 12 with the value 3.5 gives "  12" and "    3.5000". No separator stands between the
  // fields, so a value must fit its ten columns or the rest of the line shifts.
  std::snprintf(buf, sizeof buf, "%4d", unit);
  std::string s = buf;
  for (int i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, "%10.4f", v[i]);
    s += buf;
  }
  return s + "\n";
}

// The key and the numbers of one line of a reference file.
std::vector<double> keyedline(const std::string& line, std::string& key) {
  std::stringstream ls(line);
  // Callers reuse one key for all lines, and extracting from a blank line leaves the string
  // untouched; without this a blank line would keep the previous key.
  key.clear();
  ls >> key;
  std::vector<double> v;
  double x;
  while (ls >> x) v.push_back(x);
  return v;
}

// "(A4,F10.4)" for one value, "(A4,nF10.4)" for n.
std::string rawformat(size_t n) { return n == 1 ? "(A4,F10.4)" : "(A4," + std::to_string(n) + "F10.4)"; }

}  // namespace

std::vector<std::vector<double>> readcsv(const std::string& csv) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/" + csv);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> r;
    const char* p = line.c_str();
    while (*p) {
      char* end = nullptr;
      double x = std::strtod(p, &end);
      if (end == p) break;  // not a number: the rest of the line is ignored
      r.push_back(x);
      // Steps over one comma: "1,2" gives 1 and 2, but "1,,3" gives only 1, since the next read
      // starts at the second comma.
      p = *end == ',' ? end + 1 : end;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

void writerawfile(const WorkDir& w, const std::string& file, const std::vector<RawRow>& rows) {
  std::string text;
  for (const RawRow& r : rows) text += rawline(r.unit, r.values.data(), static_cast<int>(r.values.size()));
  writefile(w.path(file), text);
}

void writerawfiles(const WorkDir& w, const std::string& csv, const RowSplit& split, const std::string& l1file,
                   const std::string& l2file) {
  std::vector<RawRow> l1, l2;
  int last = -1, k = 0;
  for (const auto& row : readcsv(csv)) {
    int unit = static_cast<int>(row[0]);
    // Units 4, 4, 9 give k = 0, 1, 0: three level-1 lines and two level-2 lines. A unit's rows
    // must be adjacent, since a unit that returns later starts at 0 again and gets a second
    // level-2 line.
    k = unit == last ? k + 1 : 0;
    RawRow r1{unit, {}}, r2{unit, {}};
    split(row, k, r1.values, r2.values);
    l1.push_back(std::move(r1));
    if (k == 0) l2.push_back(std::move(r2));
    last = unit;
  }
  writerawfile(w, l1file, l1);
  writerawfile(w, l2file, l2);
}

void writerawfiles(const WorkDir& w, const std::string& csv, int n1, int n2,
                   const std::function<void(std::vector<double>&)>& edit, const std::string& l1file,
                   const std::string& l2file) {
  writerawfiles(
      w, csv,
      [&](const std::vector<double>& row, int, std::vector<double>& l1, std::vector<double>& l2) {
        std::vector<double> v(row.begin() + 1, row.end());
        // Pads a short row with zeros and cuts a long one, so edit receives exactly n1 + n2
        // values.
        v.resize(static_cast<size_t>(n1 + n2));
        if (edit) edit(v);
        l1.assign(v.begin(), v.begin() + n1);
        l2.assign(v.begin() + n1, v.end());
      },
      l1file, l2file);
}

std::string mdmtemplate(const std::string& mdm, const std::vector<std::string>& l1vars,
                        const std::vector<std::string>& l2vars, const std::string& l1file, const std::string& l2file) {
  std::string t = "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:" + l1file + "\nL2FNAME:" + l2file +
                  "\nNUML1VAR:" + std::to_string(l1vars.size()) + "\nNUML2VAR:" + std::to_string(l2vars.size()) +
                  "\nL1FORMAT:" + rawformat(l1vars.size()) + "\nL2FORMAT:" + rawformat(l2vars.size()) +
                  "\nL1MISSING:N\nMDMNAME:" + mdm + "\n*BEGIN L1VARS\n";
  for (const auto& n : l1vars) t += n + "\n";
  t += "*END L1VARS\n*BEGIN L2VARS\n";
  for (const auto& n : l2vars) t += n + "\n";
  return t + "*END L2VARS\n";
}

ProgResult buildmdm(const WorkDir& w, const std::string& csv, const std::vector<std::string>& l1vars,
                    const std::vector<std::string>& l2vars, const std::string& mdm,
                    const std::function<void(std::vector<double>&)>& edit) {
  writerawfiles(w, csv, static_cast<int>(l1vars.size()), static_cast<int>(l2vars.size()), edit);
  writefile(w.path("t.mdmt"), mdmtemplate(mdm, l1vars, l2vars));
  return runveq2(w, "-r t.mdmt");
}

// The template counts its columns from the name lists, so split must fill as many values per level
// as there are names.
ProgResult buildmdm(const WorkDir& w, const std::string& csv, const std::vector<std::string>& l1vars,
                    const std::vector<std::string>& l2vars, const std::string& mdm, const RowSplit& split) {
  writerawfiles(w, csv, split);
  writefile(w.path("t.mdmt"), mdmtemplate(mdm, l1vars, l2vars));
  return runveq2(w, "-r t.mdmt");
}

std::map<std::string, std::vector<double>> readrefs(const std::string& name) {
  std::map<std::string, std::vector<double>> r;
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/" + name);
  std::string line, k;
  while (std::getline(in, line)) {
    // keyedline runs once, before the loop body, so k already holds this line's key. A line
    // without numbers adds no entry.
    for (double x : keyedline(line, k)) r[k].push_back(x);
  }
  return r;
}

std::vector<double> refrow(const std::string& name, const std::string& key) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/" + name);
  std::string line, k;
  while (std::getline(in, line)) {
    std::vector<double> v = keyedline(line, k);
    if (k == key) return v;
  }
  return {};
}

size_t filecount(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
  }
  return n;
}

std::vector<double> numbers(const std::string& text) {
  std::stringstream s(text);
  std::vector<double> v;
  double x;
  while (s >> x) v.push_back(x);
  return v;
}

std::vector<double> numbersafter(const std::string& text, const std::string& label, size_t from) {
  std::vector<double> v;
  size_t p = text.find(label, from);
  if (p == std::string::npos) return v;
  // Without a line end find gives npos, and substr cuts the oversized count at the end of the
  // text.
  std::istringstream ls(text.substr(p + label.size(), text.find('\n', p) - p - label.size()));
  for (double x; ls >> x;) v.push_back(x);
  return v;
}

}  // namespace e2e
