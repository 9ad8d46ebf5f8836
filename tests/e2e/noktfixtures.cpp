/*
 * Builds template text, runs a program in a work folder and picks numbers out of text. Raw data
 * names carry the VEQ_TEST_DATA path, while the MDM name is bare and so relative to the run's
 * folder.
 */
#include "noktfixtures.h"

#include <cmath>
#include <cstdlib>

namespace e2e {

std::string orthodonttemplate() {
  const std::string data = std::string(VEQ_TEST_DATA) + "/nokt/";
  return "#NOKT MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + data + "orth1.sav\nl2fname:" + data +
         "orth2.sav\nmdmname:o.mdm\n*begin l1vars\nlevel2id:id\ndistance\nage\no1\no2\no3\no4\n"
         "*end l1vars\n*begin l2vars\nlevel2id:id\nmale\n*end l2vars\n*begin indicvars\n"
         "o1\no2\no3\no4\n*end indicvars\n";
}

// Counts, formats and name lists must agree: numl1var:7 goes with 7F10.3 and the seven names score
// to o4. A non-empty l1 is used as given, without the data folder.
std::string nokt2template(const std::string& l1) {
  const std::string data = std::string(VEQ_TEST_DATA) + "/nokt2/";
  return "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + (l1.empty() ? data + "l1.dat" : l1) +
         "\nl2fname:" + data + "l2.dat\nl3fname:" + data +
         "l3.dat\nnuml1var:7\nnuml2var:2\nnuml3var:2\nl1format:(A3,A4,7F10.3)\nl2format:(A3,A4,2F10.3)\n"
         "l3format:(A3,2F10.3)\nmdmname:data.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n"
         "*begin l2vars\nw1\nw2\n*end l2vars\n*begin l3vars\nz1\nz2\n*end l3vars\n"
         "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";
}

ProgResult runin(const WorkDir& w, const std::string& prog, const std::vector<std::string>& args) {
  std::vector<std::string> all{binpath(prog), "-nowait"};
  all.insert(all.end(), args.begin(), args.end());
  ProgOptions o;
  o.cwd = w.dir;
  return runprog(all, o);
}

// A key with no number after it gives 0, not NaN, because strtod converts nothing. A from of npos
// gives NaN.
double after(const std::string& text, const std::string& key, size_t from) {
  const size_t at = text.find(key, from);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

}  // namespace e2e
