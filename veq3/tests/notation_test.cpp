// The symbols of the printed equations by MDM type and output mode.
#include <gtest/gtest.h>

#include "common/report/output.h"
#include "veq3/model/notation.h"
#include "veq3/model/runstate.h"

namespace {

using namespace veq3;

// Each row sets a type and a mode, lets setsymbols fill the shared notation and compares six of
// its strings. Types 1 and 3 share their coefficient symbols and differ in the subscripts, mij
// against mti; type 7 expects the same row as type 0.
TEST(Veq3Notation, SymbolsByMdmTypeAndMode) {
  struct Case {
    int mdmtype, html;
    const char *l1coef, *l3coef, *l1resid, *sigma2, *taubeta, *subs;
  };
  const Case cases[] = {
      {0, 0, "P", "G", "e", "sigma^2", "tau(beta)", "ijk"},
      {1, 0, "Psi", "B", "eps", "sigma^2(epsilon)", "tau(pi)", "mij"},
      {2, 0, "P", "G", "e", "sigma^2", "tau(beta)", "tij"},
      {3, 0, "Psi", "B", "eps", "sigma^2(epsilon)", "tau(pi)", "mti"},
      {7, 0, "P", "G", "e", "sigma^2", "tau(beta)", "ijk"},
      {0, 1, "<i>&pi;</i>", "<i>&gamma;</i>", "<i>e</i>", "&sigma;<sup><small>2</small></sup>",
       "&tau;<sub><small>&beta;</small></sub>", "ijk"},
      {3, 1, "<i>&psi;</i>", "<i>&beta;</i>", "<i>&epsilon;</i>",
       "&sigma;<sup><small>2</small></sup><sub><small>&epsilon;</small></sub>", "&tau;<sub><small>&pi;</small></sub>",
       "mti"},
  };
  // The type and the mode are set before setsymbols is called, because it picks the strings from
  // these globals.
  for (const Case& c : cases) {
    resetrunstate();
    mdm.mdmtype = c.mdmtype;
    veq::htmlmode = c.html;
    setsymbols();
    EXPECT_EQ(notation.l1coef, c.l1coef) << c.mdmtype << c.html;
    EXPECT_EQ(notation.l3coef, c.l3coef) << c.mdmtype << c.html;
    EXPECT_EQ(notation.l1resid, c.l1resid) << c.mdmtype << c.html;
    EXPECT_EQ(notation.sigma2name, c.sigma2) << c.mdmtype << c.html;
    EXPECT_EQ(notation.taubetaname, c.taubeta) << c.mdmtype << c.html;
    EXPECT_EQ(notation.subscripts, c.subs) << c.mdmtype << c.html;
  }
  // Switching to HTML leaves no text-mode symbol behind.
  resetrunstate();
  // No reset stands between the two setsymbols calls, so a string that the HTML pass failed to set
  // would still hold its text form, such as Psi.
  mdm.mdmtype = 1;
  veq::htmlmode = 0;
  setsymbols();
  veq::htmlmode = 1;
  setsymbols();
  // The text forms in the table hold neither '<' nor '&', so one that stayed would fail here. The
  // subscripts are not in the list, because they are plain letters in both modes.
  for (const std::string* s : {&notation.l1coef, &notation.l2coef, &notation.l3coef, &notation.l1resid,
                               &notation.l2resid, &notation.l3resid, &notation.sigma2name, &notation.taupiname,
                               &notation.taubetaname})
    EXPECT_TRUE(s->find('<') != std::string::npos || s->find('&') != std::string::npos) << *s;
  // The mode is a global that outlives the test, so it goes back to text.
  veq::htmlmode = 0;
}

}  // namespace
