/*
 * Reads and writes the starting values as text in one fixed order: sigma2, the tau blocks as the
 * caller lists them, then the gammas. Reading goes strictly line by line through one Reader, whose
 * count of lines serves the messages, so a blank line is not skipped but taken as the next header
 * or value. Bad input closes the file and ends the run, so the reading function returns only with
 * all its values filled. Writing goes through openoutput and closeoutput, which leave an earlier
 * file of that name in place until the new one is complete.
 */
#include "common/io/startvalsfile.h"

#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/fatal.h"
#include "common/io/outfiles.h"

namespace veq {

namespace {

// The file being read and its line count, for the messages about a bad line.
struct Reader {
  FILE* fp = nullptr;
  const std::string* name = nullptr;
  int line = 0;

  [[noreturn]] void fail(const char* text) {
    std::fclose(fp);
    std::printf("%s", text);
    fatalexit(kExitMessage);
  }

  [[noreturn]] void badvalue(const char* what) {
    std::fclose(fp);
    std::printf("Unusable %s on line %d of %s\n", what, line, name->c_str());
    std::printf("\nPlease check your starting value file!\n");
    fatalexit(kExitMessage);
  }

  // One line without its line end, carriage return and trailing blanks; false at end of file.
  bool next(std::string& out) {
    char buf[16384];
    if (!std::fgets(buf, sizeof buf, fp)) return false;
    ++line;
    out = buf;
    // A line that does not fit the buffer would be read as two lines.
    if (out.size() == sizeof buf - 1 && out.back() != '\n' && !std::feof(fp)) {
      std::fclose(fp);
      // fgets keeps at most 16383 characters here, newline included, which leaves 16382 for the
      // text.
      std::printf("Line %d of %s is longer than %zu characters\n", line, name->c_str(), sizeof buf - 2);
      fatalexit(kExitMessage);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return true;
  }
};

// Only the first n characters count, so "#gamma values" passes for "#GAMMA" with n = 6, while a
// shorter line fails at its end.
bool isheader(const std::string& line, const char* word, int n) {
  return strncasecmp(line.c_str(), word, static_cast<size_t>(n)) == 0;
}

}  // namespace

// Tests existence only: a file that exists but cannot be opened gives true, and readstartvalsfile
// then ends the run.
bool startvalsexist(const std::string& name) { return !name.empty() && access(name.c_str(), F_OK) == 0; }

void readstartvalsfile(const std::string& name, double* sigma2, const std::vector<StartValsBlock>& blocks,
                       double* gamma, int F) {
  Reader r;
  r.fp = std::fopen(name.c_str(), "r");
  if (!r.fp) {
    std::perror("");
    std::printf("Unable to open %s for ", name.c_str());
    std::printf("reading\n");
    fatalexit(kExitMessage);
  }
  r.name = &name;
  std::string line;
  if (!r.next(line) || !isheader(line, "#SIGMA2", 7)) r.fail("sigma2 value must be preceded with a line #SIGMA2\n");
  // At end of file line still holds the header, which atof turns into 0, so a missing value is
  // refused below.
  r.next(line);
  *sigma2 = std::atof(line.c_str());
  // sigma2 is a variance: a value that is not a positive number cannot start the iterations.
  if (!std::isfinite(*sigma2) || *sigma2 <= 0.0) r.badvalue("sigma2");
  for (const StartValsBlock& b : blocks) {
    if (!r.next(line) || !isheader(line, b.header, b.compare)) r.fail(b.missing);
    const int n = b.n;
    for (int i = 0; i < n; ++i) {
      // Without the clear, a row past the end of the file would repeat the previous line's numbers
      // instead of being zeros.
      if (!r.next(line)) line.clear();
      const char* p = line.c_str();
      for (int j = 0; j <= i; ++j) {
        while (*p == ' ' || *p == '\t') ++p;
        double x = 0.0;
        if (*p) {
          x = std::atof(p);
          while (*p && *p != ' ') ++p;
        }
        if (!std::isfinite(x)) r.badvalue("tau value");
        // With n = 3, the value at i = 2, j = 0 goes to tau[2] and its mirror tau[6].
        b.tau[i + j * n] = x;
        b.tau[j + i * n] = x;
      }
    }
  }
  if (!r.next(line) || !isheader(line, "#GAMMA", 6)) r.fail("gamma values must be preceded with a line #GAMMA\n");
  for (int i = 0; i < F; ++i) {
    if (!r.next(line)) {
      std::fclose(r.fp);
      std::printf("There are not enough lines in the starting value file: %s\nThere should be %d lines after the "
                  "#GAMMA line.\n",
                  name.c_str(), F);
      fatalexit(kExitMessage);
    }
    // A line that does not start with a number, even a blank one, gives a gamma of 0.
    gamma[i] = std::atof(line.c_str());
    if (!std::isfinite(gamma[i])) r.badvalue("gamma");
  }
  std::fclose(r.fp);
}

void writestartvalsfile(const std::string& name, double sigma2, const std::vector<StartValsBlock>& blocks,
                        const double* gamma, int F) {
  FILE* fp = openoutput(name, "w");
  std::fprintf(fp, "#SIGMA2\n%12.5lf\n", sigma2);
  for (const StartValsBlock& b : blocks) {
    if (b.n <= 0) continue;
    std::fprintf(fp, "%s\n", b.header);
    for (int i = 0; i < b.n; ++i) {
      for (int j = 0; j <= i; ++j) std::fprintf(fp, "%13.5lf ", b.tau[i + j * b.n]);
      std::fprintf(fp, "\n");
    }
  }
  std::fprintf(fp, "#GAMMA\n");
  for (int i = 0; i < F; ++i) std::fprintf(fp, "%13.6lf\n", gamma[i]);
  closeoutput(fp);
}

}  // namespace veq
