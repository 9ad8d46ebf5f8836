/*
 * Looks up row labels in the shared label tables and writes the "For" lines to veq::outfile as
 * text or HTML. Both writers fetch through gammalabel, which turns a missing label into an empty
 * string, and blanklabel then drops it, so they need no range checks.
 */
#include "veq4/results/tablebits.h"

#include <cstdio>

#include "common/io/names.h"
#include "common/report/output.h"
#include "veq4/model/runstate.h"

namespace veq4 {

namespace {

// The lookups return references, so their empty result must outlive the call.
const std::string kNone;

}  // namespace

const std::string& ranlabel(int level, int i, int k) {
  const std::vector<std::vector<std::string>>* lists[3] = {&labels.taupi, &labels.taubeta, &labels.taugamma};
  // Level 3 reads lists[2]; any other level must leave before the array is indexed.
  if (level < 1 || level > 3 || i < 0 || k < 0) return kNone;
  const auto& list = *lists[level - 1];
  if (static_cast<size_t>(i) >= list.size() || static_cast<size_t>(k) >= list[static_cast<size_t>(i)].size())
    return kNone;
  return list[static_cast<size_t>(i)][static_cast<size_t>(k)];
}

const std::string& gammalabel(int g, int k) {
  if (g < 0 || k < 0 || k > 3 || static_cast<size_t>(g) >= labels.gammas.size()) return kNone;
  return labels.gammas[static_cast<size_t>(g)].label[k];
}

bool blanklabel(const std::string& s) {
  // A missing label counts as blank whatever blankname holds; characters past the twelfth are
  // ignored.
  if (s.empty()) return true;
  // The first 12 places against the blank name; a shorter label counts with blanks after it.
  for (size_t i = 0; i < 12; ++i) {
    const char c = i < s.size() ? s[i] : ' ';
    if (c != veq::blankname.c[i]) return false;
  }
  return true;
}

void forlines(int g) {
  static const char* const kFor[3] = {" For %s\n", "   For %s\n", "     For %s\n"};
  for (int k = 0; k < 3; ++k) {
    const std::string& s = gammalabel(g, k);
    // The indent follows k, so a skipped label does not shift later ones.
    if (!blanklabel(s)) std::fprintf(veq::outfile, kFor[k], s.c_str());
  }
}

void forcell(int g, const char* style, bool bareempty) {
  static const char* const kFor[3] = {"&nbsp;For %s<br>\n", "&nbsp;&nbsp;&nbsp;For %s<br>\n",
                                      "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;For %s<br>\n"};
  bool any = false;
  for (int k = 0; k < 3; ++k) any = any || !blanklabel(gammalabel(g, k));
  // The cell stays open for the caller to finish.
  if (!any && bareempty) std::fputs("<td>", veq::outfile);
  else std::fprintf(veq::outfile, "<td %s>", style);
  for (int k = 0; k < 3; ++k) {
    const std::string& s = gammalabel(g, k);
    if (!blanklabel(s)) std::fprintf(veq::outfile, kFor[k], s.c_str());
  }
}

void nl() { veq::outnewline(veq::outfile); }

}  // namespace veq4
