// The beginning of the level-1 model: the outcome and "  =  " for a normal outcome; for the other
// outcome distributions the lines that state the outcome's probability or expectation and its
// link before the level-1 equation proper.
#include "wveq/display/layoutkit.h"
#include "wveq/model/family.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/runsettings.h"

namespace wveq {

// x and y are the caller's pen and move in place. On return the pen stands after the equals sign
// of the level-1 equation; the category families instead leave it at x0 on a new line, with no
// left side drawn.
void drawnonlinear(Device& dev, int& x, int& y, int coefslot, int hh, int x0, int linestep) {
  const RunSettings& s = runsettings;
  const ModelTerm* root = tree.modelroot;
  const bool subs = gui.uselevsubs != 0;
  const std::string L = roles.levsubs;
  const std::string L1 = from(L, 1);
  const std::string outcome = nameof(root);
  // A subscript drawn only with the level letters on; the pen moves by its width plus one.
  auto sub = [&](const std::string& t, bool plusone = true) {
    if (!subs) return;
    x += drawsub(dev, t, x, y, hh) + (plusone ? 1 : 0);
  };
  auto txt = [&](const std::string& t) { x += drawtext(dev, t, x, y, fontnormal); };
  auto sym = [&](int slot) { x += drawsym(dev, slot, x, y); };
  auto greek = [&](const char* g) { x += drawtext(dev, g, x, y, fontsymbol); };
  // The exposure or count variable after an asterisk.
  auto timesvar = [&] {
    if (s.countvar <= 0) return;
    x += drawtext(dev, tree.preset(symstar).text, x, y, fontsymbol);
    const std::string v = mdm.levels[0].name(s.countvar);
    txt(v);
    sub(L, false);
  };
  auto coefficient = [&] {
    sym(coefslot);
    x += 1;
    sub(L1);
  };
  auto eta = [&] {
    greek("h");
    if (subs) x += drawsub(dev, L, x, y, hh);
  };
  char b[64];

  const veq::OutcomeFamily family = outcomefamily(s);
  switch (family.kind) {
    case veq::FamilyKind::bernoulli:
    case veq::FamilyKind::binomial:
    case veq::FamilyKind::poisson:
    case veq::FamilyKind::poissonexposure: {
      const bool poisson = family.count();
      // A count variable turns the probability into an expectation, because timesvar then
      // multiplies the right side by it; the count families state an expectation even without one.
      // snprintf cuts a name that does not fit in b.
      std::snprintf(b, sizeof b, s.countvar > 0 || poisson ? "E(%s" : "Prob(%s", outcome.c_str());
      x += drawtext(dev, b, x, y, dev.font);
      sub(L);
      txt(poisson ? "|" : "=1|");
      coefficient();
      txt(") = ");
      if (poisson)
        greek("l");
      else
        sym(symphi);
      sub(L, poisson);
      timesvar();
      y += linestep;
      x = x0;
      // The link has a line of its own: Log[lambda] for the count families, the log odds phi/(1 -
      // phi) for the others, each set equal to eta.
      txt("Log[");
      if (poisson) {
        greek("l");
        sub(L);
        txt("] = ");
      } else {
        sym(symphi);
        sub(L);
        txt("/(1 - ");
        sym(symphi);
        sub(L);
        txt(")] = ");
      }
      eta();
      y += linestep;
      x = x0;
      // Only the bare letter, not eta(): the code after the switch adds the subscript and the
      // equals sign, so eta() would draw the subscript twice.
      greek("h");
      break;
    }
    case veq::FamilyKind::multinomial:
    case veq::FamilyKind::ordinal:
    case veq::FamilyKind::qorva: {
      // Without categories nothing is drawn and the pen stays where it was.
      if (s.ncat < 1) return;
      // The cumulative form takes ncat lines for Prob[R <= m] and ncat - 1 more that define the
      // single phi. With ncat 3 that makes five lines, against three in the other form.
      if (s.nonlinsub == 1 || s.nonlinsub == 2) {
        for (int m = 1; m <= s.ncat; ++m) {
          x = x0;
          x += drawtext(dev, "Prob[R", x, y, dev.font);
          sub(L);
          std::snprintf(b, sizeof b, " <= %d|", m);
          txt(b);
          coefficient();
          if (m == s.ncat) {
            txt("] = 1.0");
          } else {
            txt("] = ");
            sym(symphi);
            // Drawn without moving x, so that the category subscript starts under the asterisk
            // instead of after it.
            dev.text(x, y, tree.preset(symstar).text, fontsmall);
            const std::string sm = std::to_string(m) + (subs ? L : "");
            x += drawsub(dev, sm, x, y, hh);
            x += 1;
            txt(kEquals);
            for (int j = 1; j <= m; ++j) {
              if (j > 1) sym(symplus);
              sym(symphi);
              x += drawsub(dev, std::to_string(j) + (subs ? L : ""), x, y, hh) + 1;
            }
          }
          y += linestep;
        }
        for (int m = 1; m < s.ncat; ++m) {
          x = x0;
          sym(symphi);
          x += drawsub(dev, std::to_string(m) + (subs ? L : ""), x, y, hh) + 1;
          std::snprintf(b, sizeof b, " = Prob[%s(%d)=1|", outcome.c_str(), m);
          txt(b);
          coefficient();
          txt("]");
          y += linestep;
        }
      } else {
        for (int m = 1; m <= s.ncat; ++m) {
          x = x0;
          std::snprintf(b, sizeof b, "Prob[%s(%d)=1|", outcome.c_str(), m);
          x += drawtext(dev, b, x, y, dev.font);
          coefficient();
          txt("] = ");
          sym(symphi);
          x += drawsub(dev, std::to_string(m) + (subs ? L : ""), x, y, hh);
          // The last category is the remainder of the others: with ncat 3 it reads 1 - phi1 -
          // phi2.
          if (m == s.ncat) {
            x += 1;
            txt(" = 1");
            for (int j = 1; j < s.ncat; ++j) {
              x += 1;
              txt(" - ");
              sym(symphi);
              x += drawsub(dev, std::to_string(j) + (subs ? L : ""), x, y, hh);
            }
          }
          y += linestep;
        }
      }
      x = x0;
      // Leaves before the shared ending, which would put a subscript and an equals sign on the
      // empty line.
      return;
    }
    default:
      // The pen advances by the root's stored textlen in place of the measured width, which is
      // taken off drawtext's return.
      x += drawtext(dev, outcome, x, y, dev.font) - dev.width(dev.font, outcome) + root->textlen;
      break;
  }
  // The end of the left side.
  const int at = x;
  if (mtype.ismulti) {
    // The latent outcome Y*, written as the combined model writes it: the text's own asterisk
    // after the name, not the heavier product sign raised over it.
    const std::string& star = tree.preset(symstar).text;
    dev.text(x, y, star, fontnormal);
    if (!subs) x += dev.width(fontnormal, star);
  }
  // Measured from at, not x, so that the subscript sits under the asterisk of a latent outcome.
  // With the letters off, x has already passed the asterisk.
  if (subs) x = at + drawsub(dev, L, at, y, hh) + 1;
  x += drawtext(dev, kEquals, x, y, fontnormal);
}

}  // namespace wveq
