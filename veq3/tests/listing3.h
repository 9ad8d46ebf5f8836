// The listing of a VEQ3 report routine under test: a temporary stream as veq::outfile, in text
// or HTML mode, read back as one string.
#pragma once
#include <cstdio>
#include <string>

#include "common/report/output.h"

namespace veq3test {

struct Listing {
  FILE* fp = std::tmpfile();
  explicit Listing(int html) {
    veq::outfile = fp;
    veq::htmlmode = html;
  }
  std::string text() {
    std::fflush(fp);
    std::rewind(fp);
    std::string s;
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, fp)) > 0) s.append(b, n);
    return s;
  }
  ~Listing() {
    std::fclose(fp);
    veq::outfile = nullptr;
    veq::htmlmode = 0;
  }
};

}  // namespace veq3test
