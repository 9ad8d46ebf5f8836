// Reader of the reference-value fixtures made by the R scripts under tools/: blocks of
// "name rows cols" followed by rows*cols values in column-major order ("NA" reads as NaN).
#pragma once
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace veqtest {

// RefData keeps a block only when v holds exactly rows * cols values. A default matrix is 0 x 0,
// and scalar() on it throws std::out_of_range.
struct RefMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<double> v;  // column-major
  // Zero-based and unchecked: in a block of 3 rows, element (1, 2) is v[1 + 2 * 3] = v[7].
  double operator()(int i, int j) const { return v[static_cast<size_t>(i) + static_cast<size_t>(j) * rows]; }
  double scalar() const { return v.at(0); }
  bool hasnan() const {
    for (double x : v)
      if (std::isnan(x)) return true;
    return false;
  }
};

class RefData {
 public:
  explicit RefData(const std::string& file) {
    std::ifstream in(std::string(VEQ_TEST_DATA) + "/" + file);
    if (!in) throw std::runtime_error("cannot open fixture " + file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream head(line);
      std::string name;
      RefMatrix m;
      head >> name >> m.rows >> m.cols;
      std::string values;
      // All values of a block stand on the one line right after its head; a blank or # line put
      // between the two would be read as the values.
      std::getline(in, values);
      std::istringstream body(values);
      std::string tok;
      while (body >> tok) m.v.push_back(tok == "NA" ? NAN : std::stod(tok));
      if (static_cast<int>(m.v.size()) != m.rows * m.cols)
        throw std::runtime_error("bad fixture block " + name);
      // A name that occurs twice keeps its last block.
      blocks_[name] = std::move(m);
    }
  }
  const RefMatrix& operator[](const std::string& name) const {
    auto it = blocks_.find(name);
    if (it == blocks_.end()) throw std::runtime_error("no fixture block " + name);
    return it->second;
  }
  int count(const std::string& name) const { return static_cast<int>((*this)[name].scalar()); }

 private:
  std::map<std::string, RefMatrix> blocks_;
};

// Largest absolute difference between two arrays of len values.
inline double maxdiff(const double* a, const double* b, size_t len) {
  double d = 0.0;
  for (size_t i = 0; i < len; ++i) {
    const double e = std::fabs(a[i] - b[i]);
    // fmax would drop a NaN, so it is returned as an infinite difference, which exceeds any finite
    // tolerance. Equal infinities end here too, since their difference is NaN.
    if (std::isnan(e)) return INFINITY;
    d = std::fmax(d, e);
  }
  return d;
}

// Gives 0 for an empty vector. fmax passes over NaN entries, so they do not show in the result.
inline double maxabs(const std::vector<double>& a) {
  double d = 0.0;
  for (double x : a) d = std::fmax(d, std::fabs(x));
  return d;
}

}  // namespace veqtest
