/*
 * Finds and changes the controls of a dialog held as plain values, and converts between field text
 * and numbers. Apart from add and ticked, the Form methods here go through find. For an unknown
 * id, the setters do nothing and the readers return false or empty text.
 */
#include "wveq/settings/settingsform.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "wveq/model/modeltype.h"

namespace wveq {

Ctl& Form::add(int id, CtlKind kind, const std::string& label, const std::string& group) {
  Ctl c;
  c.id = id;
  c.kind = kind;
  c.label = label;
  c.group = group;
  ctls.push_back(std::move(c));
  return ctls.back();
}

const Ctl* Form::find(int id) const {
  // Captions are skipped, so one may share its id with a real control.
  for (const Ctl& c : ctls)
    if (c.id == id && c.kind != ctltext) return &c;
  return nullptr;
}

Ctl* Form::find(int id) {
  for (Ctl& c : ctls)
    if (c.id == id && c.kind != ctltext) return &c;
  return nullptr;
}

Ctl& Form::at(int id) {
  if (Ctl* c = find(id)) return *c;
  // All missing ids share this control; each miss resets it, so earlier writes are lost.
  static Ctl scratch;
  scratch = Ctl{};
  return scratch;
}

bool Form::checked(int id) const {
  const Ctl* c = find(id);
  return c && c->checked;
}

const std::string& Form::text(int id) const {
  static const std::string empty;
  const Ctl* c = find(id);
  return c ? c->text : empty;
}

void Form::tick(int id) {
  Ctl* c = find(id);
  if (!c) return;
  // This also clears the radio being ticked, so it must run before the tick is set.
  for (Ctl& o : ctls)
    if (o.kind == ctlradio && o.group == c->group) o.checked = false;
  c->checked = true;
}

int Form::ticked(int first, int last) const {
  for (const Ctl& c : ctls)
    if (c.kind == ctlradio && c.id >= first && c.id <= last && c.checked) return c.id;
  return 0;
}

void Form::enable(int id, bool on) {
  if (Ctl* c = find(id)) c->enabled = on;
}

const char* familyword(int type) { return typespec(type).name; }

int readint(const std::string& s) {
  const long v = std::strtol(s.c_str(), nullptr, 10);
  // Where long is wider than int, 3000000000 would not fit and becomes INT_MAX.
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

double readdouble(const std::string& s) {
  // strtod in the C locale is atof whatever the user's locale says of the decimal point.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  const double v = c ? strtod_l(s.c_str(), nullptr, c) : 0;
  // An infinity or a NaN typed in a field would reach the command file as text no program reads.
  return std::isfinite(v) ? v : 0;
}

std::string fmtnum(const char* format, double v) {
  // Even 1e308 under %f needs only 316 characters; longer output is cut.
  char b[512];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

}  // namespace wveq
