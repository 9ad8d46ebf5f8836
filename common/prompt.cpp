/*
 * Asks questions on the console and returns checked answers. The questions go through askline to
 * readconsoleline, which reads a character at a time and polls for an interrupt before each. After
 * kMaxAnswers unusable answers they end the run through noproperresponse.
 */
#include "common/prompt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "common/interrupt.h"

namespace veq {

bool readconsoleline(std::string& line) {
  line.clear();
  // The prompt ends without a newline, so it is flushed to show before the read waits.
  std::fflush(stdout);
  for (;;) {
    checkinterrupt();
    int c = std::getchar();
    if (c == EOF) {
      if (std::ferror(stdin) && errno == EINTR) {
        // The error flag stays set until cleared, and a later end of input could then pass for an
        // interrupted read.
        std::clearerr(stdin);
        continue;  // checkinterrupt ends the run when a signal asked for it
      }
      checkinterrupt();
      // A last line without a newline still counts as an answer.
      return !line.empty();
    }
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool askline(const char* prompt, std::string& line) {
  std::printf("%s ", prompt);
  return readconsoleline(line);
}

void noproperresponse() { fatalexit(100, "Unable to get a proper response!\n"); }

int askyesno(const char* prompt) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (askline(prompt, a) && !a.empty()) {
      if (a[0] == 'y' || a[0] == 'Y') return 1;
      if (a[0] == 'n' || a[0] == 'N') return 0;
    }
  }
  noproperresponse();
}

int askyesnoeof(const char* prompt) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt, a)) {
      std::printf("\n");
      return -1;
    }
    if (!a.empty() && (a[0] == 'y' || a[0] == 'Y')) return 1;
    if (!a.empty() && (a[0] == 'n' || a[0] == 'N')) return 0;
  }
  noproperresponse();
}

long asklong(const char* prompt, long lo, long hi) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (askline(prompt, a)) {
      long v = std::strtol(a.c_str(), nullptr, 10);
      if (v >= lo && v <= hi) return v;
    }
  }
  noproperresponse();
}

double askdouble(const char* prompt, double lo, double hi) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (askline(prompt, a)) {
      double v = std::atof(a.c_str());
      // A nan fails the comparison and is asked for again.
      if (v >= lo && v <= hi) return v;
    }
  }
  noproperresponse();
}

void choicemenu(const char* title, int count, const VarName13* list, int excluded) {
  std::printf("\n%s\n The choices are: \n", title);
  int online = 0;
  for (int i = 1; i <= count; ++i) {
    if (i == excluded) {
      // An excluded last entry needs no blanks, since nothing follows it on the row.
      if (i == count) break;
      std::printf("%25s", "");
    } else {
      std::printf(" For %8.8s enter %2d   ", list[i].c, i);
    }
    // Seven names make rows of 3, 3 and 1; the partial row is ended after the loop.
    if (++online == 3) {
      std::printf("\n");
      online = 0;
    }
  }
  if (online > 0) std::printf("\n");
  std::printf("\n");
}

}  // namespace veq
