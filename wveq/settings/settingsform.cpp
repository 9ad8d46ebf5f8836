#include "wveq/settings/settingsform.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>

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

const char* familyword(int type) {
  static constexpr const char* kWords[9] = {"", "VEQ2", "VEQ3", "NOKT", "NOKT2", "ZUK2", "ZUK3", "VEQ4", "VEQZUK"};
  return type >= 1 && type <= 8 ? kWords[type] : "";
}

namespace {
// The start of the number: white space skipped, a '+' dropped (from_chars takes only '-').
const char* numberstart(const std::string& s, bool& plus) {
  const char* p = s.c_str();
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  plus = *p == '+';
  return plus ? p + 1 : p;
}
}  // namespace

int readint(const std::string& s) {
  bool plus = false;
  const char* p = numberstart(s, plus);
  if (plus && *p == '-') return 0;
  long long v = 0;
  const char* end = s.c_str() + s.size();
  const auto r = std::from_chars(p, end, v);
  if (r.ec == std::errc::result_out_of_range) return *p == '-' ? INT_MIN : INT_MAX;
  if (r.ec != std::errc()) return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double readdouble(const std::string& s) {
  bool plus = false;
  const char* p = numberstart(s, plus);
  if (plus && *p == '-') return 0;
  double v = 0;
  const auto r = std::from_chars(p, s.c_str() + s.size(), v);
  if (r.ec != std::errc()) return 0;
  return v;
}

std::string fmtnum(const char* format, double v) {
  char b[512];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

}  // namespace wveq
