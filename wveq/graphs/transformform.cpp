/*
 * Carries the rules of the definition and range dialogs between their form records and the shared
 * graphspec and graphdata. The open functions fill a form from that state, the selection functions
 * change only the form, and the OK functions write it back. Variables travel as level and index
 * pairs, which recof turns into records, giving null for an unset or outdated pair. The
 * interaction, power, root and log dialogs also share a table of remembered variables, which has
 * to agree with the button slots; opentransform reconciles the two each time.
 */
#include "wveq/graphs/transformform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "wveq/graphs/eqgraphform.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/model/showmsg.h"

namespace wveq {

namespace {

// Negative values become 0, so a level of -1 would index level 0; callers have to test for -1
// themselves first.
size_t sz(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// The remembered variable of each definition dialog, by template.
constexpr std::array<int, 5> kTemplates = {2642, 2553, 2554, 2555, 2556};
// Parallel to kTemplates and kept between openings of the dialogs; a default entry means nothing
// is remembered.
std::array<GraphVarRef, 5> remembered{};

// Null for a template outside kTemplates. opentransform and transformok dereference the result at
// once, so they may be called only with a listed template.
GraphVarRef* memoryof(int templ) {
  for (size_t i = 0; i < kTemplates.size(); ++i)
    if (kTemplates[i] == templ) return &remembered[i];
  return nullptr;
}

// Null for the default reference (-1, -1) and for an index past the records. The pointer goes into
// the level's vector, so it must not be kept across a resize of varrecs.
GraphVariable* recof(const GraphVarRef& r) {
  if (r.level < 0 || r.level > 3 || r.var < 0) return nullptr;
  auto& v = graphdata.varrecs[sz(r.level)];
  return sz(r.var) < v.size() ? &v[sz(r.var)] : nullptr;
}

// The smallest of the count, the names and the records, so that any index below it is valid in
// both lists.
int nvarsof(int level) {
  const size_t l = sz(level);
  return std::min(graphdata.nvars[l], static_cast<int>(std::min(graphdata.names[l].size(), graphdata.varrecs[l].size())));
}

// The three foci as variable references, X first.
std::array<GraphVarRef, 3> foci() {
  const GraphSpec& s = graphspec;
  return {GraphVarRef{s.xlevel, s.xvar}, GraphVarRef{s.z1level, s.z1var}, GraphVarRef{s.z2level, s.z2var}};
}

// Unset foci (var below 0) are skipped, so an unset reference is never taken for a focus.
bool isfocus(const GraphVarRef& r) {
  for (const GraphVarRef& f : foci())
    if (f.var >= 0 && f == r) return true;
  return false;
}

std::string nameof(const GraphVarRef& r) { return recof(r) ? graphdata.name(r.level, r.var) : std::string(); }

// Accepts null, so the result of recof can be passed straight in. The exponent is left as it was.
void cleardefinition(GraphVariable* v) {
  if (!v) return;
  v->transkind = kTransNone;
  v->transarg1 = v->transarg2 = v->transarg3 = 0;
}

// The entries of the second box for a variable of level: the foci at that level, or every focus
// that is set when anylevel (the interaction offers only the Z foci, the X focus being the box
// beside it).
void fillsources(TransformForm& f, int level, bool anylevel = false) {
  // sources and sourcefocus are filled in step: the position in the box does not tell the focus.
  // With only Z focus (2) set, entry 0 has sourcefocus 2.
  f.sources.clear();
  f.sourcefocus.clear();
  const auto fc = foci();
  if (f.kind == kTransInteraction) f.xname = nameof(fc[0]);
  for (int k = f.kind == kTransInteraction ? 1 : 0; k < 3; ++k)
    if (fc[sz(k)].var >= 0 && (anylevel || fc[sz(k)].level == level)) {
      f.sources.push_back(nameof(fc[sz(k)]));
      f.sourcefocus.push_back(k);
    }
  f.sourcesel = 0;
}

std::string capped(const std::string& s) { return s.substr(0, kGraphTextMax); }

// A whole number with an optional sign and nothing else around it but blanks.
bool wholenumber(const std::string& t, long& out) {
  // "2.5" and "2x" fail on what follows the digits, a blank field on having none, and a number too
  // large for long on ERANGE. out is written only on success.
  const char* p = t.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return false;
  out = v;
  return true;
}

std::string rangetext(double v, double computed) {
  if (v == computed) return kComputedText;
  char b[64];
  std::snprintf(b, sizeof b, "%.4lf", v);
  return b;
}

// The reverse of rangetext: a blank field or one starting with a parenthesis, as "(computed)"
// does, gives the computed marker back. Other text goes through atof, so a word gives 0.
double rangevalue(const std::string& t, double computed) {
  const size_t at = t.find_first_not_of(" \t");
  if (at == std::string::npos || t[at] == '(') return computed;
  return std::atof(t.c_str());
}

}  // namespace

GraphVarRef rememberedvar(int templ) {
  const GraphVarRef* m = memoryof(templ);
  return m ? *m : GraphVarRef{};
}

void forgettransforms() { remembered.fill(GraphVarRef{}); }

// Reconciles the remembered variable with the slot, lists the variables that may be defined, then
// selects the remembered one. slot must be a valid index of graphspec.transforms.
TransformForm opentransform(int templ, int slot) {
  TransformForm f;
  f.templ = templ;
  f.slot = slot;
  f.kind = templ == 2554 ? kTransPower : templ == 2555 ? kTransSqrt : templ == 2556 ? kTransLog : kTransInteraction;
  f.title = f.kind == kTransPower ? "Transformation/interaction - power"
            : f.kind == kTransSqrt ? "transformation/interaction - square root"
            : f.kind == kTransLog  ? "transformation/interaction - natural log"
                                   : "transformation/interaction - interaction";
  GraphVarRef& mem = *memoryof(templ);
  TransformSlot& ts = graphspec.transforms[sz(slot)];
  // 1. A remembered variable that another kind has taken over since loses it.
  if (GraphVariable* v = recof(mem); v && v->transkind != kTransNone && v->transkind != f.kind) {
    v->transkind = kTransNone;
    ts = TransformSlot{};
  }
  // 2.
  if (ts.empty()) mem = GraphVarRef{};
  // 3.
  f.results.push_back(kNotChosen);
  for (int l = 0; l < 3; ++l)
    for (int i = 0; i < nvarsof(l); ++i) {
      const GraphVarRef r{l, i};
      // A focus can serve only as a source here, so it is not offered as the variable to define.
      if (isfocus(r)) continue;
      f.results.push_back(graphdata.name(l, i));
      f.resultvars.push_back(r);
      // The slot has the last word: its variable replaces whatever the template remembered.
      if (!ts.empty() && ts.level == l && ts.var == i) mem = r;
    }
  // 4.
  for (size_t k = 0; k < f.resultvars.size(); ++k)
    if (mem.var >= 0 && f.resultvars[k] == mem) {
      // One more than k because "(not chosen)" is entry 0 of results: resultvars[2] is shown as
      // results[3].
      f.resultsel = static_cast<int>(k) + 1;
      // Reopened, the interaction offers both Z foci that are set.
      fillsources(f, mem.level, f.kind == kTransInteraction);
      // transformok stores only whole exponents, so the cast to long loses nothing of a value
      // entered here. recof cannot be null, as mem equals a listed variable.
      if (f.kind == kTransPower) f.exponent = std::to_string(static_cast<long>(recof(mem)->exponent));
    }
  return f;
}

void transformselchange(TransformForm& f) {
  if (f.resultsel <= 0 || sz(f.resultsel) > f.resultvars.size()) return;
  // The box is refilled for the new variable's level: foci of another level are no sources.
  fillsources(f, f.resultvars[sz(f.resultsel - 1)].level);
}

int transformok(TransformForm& f) {
  GraphVarRef& mem = *memoryof(f.templ);
  TransformSlot& ts = graphspec.transforms[sz(f.slot)];
  // 1.
  cleardefinition(recof(mem));
  // 2.
  if (f.resultsel <= 0) {
    // The memory is not reset here; the next opentransform drops it on finding the slot empty.
    ts = TransformSlot{};
    return 1;
  }
  // 3.
  GraphVarRef r;
  // The variable is looked up again by its name. With a selection out of range r stays unset,
  // recof gives null and the dialog stays open.
  if (sz(f.resultsel) <= f.resultvars.size()) findgraphvar(f.results[sz(f.resultsel)].c_str(), r.level, r.var);
  GraphVariable* v = recof(r);
  if (!v) return 0;
  mem = r;
  // 4.
  if (f.kind == kTransPower) {
    long e = 0;
    if (!wholenumber(f.exponent, e)) {
      showmsg(kMsgNoExponent);
      return 0;
    }
    v->exponent = static_cast<double>(e);
  }
  // 5. Only the chosen source stays marked, whatever the variable was defined from before.
  v->transkind = f.kind;
  v->transarg1 = v->transarg2 = v->transarg3 = 0;
  // With no source offered sourcesel is still 0, and this test then leaves all three marks at 0.
  if (f.sourcesel >= 0 && sz(f.sourcesel) < f.sourcefocus.size()) {
    // Goes from the entry to its focus: for an interaction with both Z foci set, entry 1 has focus
    // 2 and marks transarg3. The X focus of an interaction is never marked, as fillsources does
    // not list it.
    const int k = f.sourcefocus[sz(f.sourcesel)];
    (k == 0 ? v->transarg1 : k == 1 ? v->transarg2 : v->transarg3) = 1;
  }
  // 6.
  ts.level = r.level;
  ts.var = r.var;
  return 1;
}

CategoricalForm opencategorical(int slot) {
  CategoricalForm f;
  f.slot = slot;
  const GraphSpec& s = graphspec;
  if (s.graphkind == kGraphLevel1) {
    f.closeatonce = true;
    return f;
  }
  f.refname = s.refcatname;
  f.catname = s.catname;
  f.firsts.push_back(kNotChosen);
  for (int l = 0; l < 3; ++l)
    for (int i = 0; i < nvarsof(l); ++i)
      if (isfocus(GraphVarRef{l, i})) {
        f.firsts.push_back(graphdata.name(l, i));
        f.firstvars.push_back(GraphVarRef{l, i});
      }
  // Entry 0 of catmembers is unused, so fewer than two entries means that no first member is
  // stored. The test also makes begin() + 2 below valid.
  if (s.catlevel == -1 || s.catmembers.size() < 2) return f;
  const GraphVarRef first{s.catlevel, s.catmembers[1]};
  for (size_t k = 0; k < f.firstvars.size(); ++k)
    if (f.firstvars[k] == first) f.firstsel = static_cast<int>(k) + 1;
  f.editlevel = s.catlevel;
  for (int i = 0; i < nvarsof(s.catlevel); ++i) {
    // The first member stands in its own box and appears in neither list.
    if (i == first.var) continue;
    // Unused entries hold -1 and so match no variable index.
    const bool member = std::find(s.catmembers.begin() + 2, s.catmembers.end(), i) != s.catmembers.end();
    (member ? f.members : f.choices).push_back(graphdata.name(s.catlevel, i));
  }
  return f;
}

// Choosing another first member starts over: every other variable of its level becomes a choice
// and the earlier members are dropped. With "(not chosen)" both lists stay empty.
void categoricalchoose(CategoricalForm& f) {
  f.choices.clear();
  f.members.clear();
  f.editlevel = -1;
  if (f.firstsel <= 0 || sz(f.firstsel) > f.firstvars.size()) return;
  const GraphVarRef first = f.firstvars[sz(f.firstsel - 1)];
  f.editlevel = first.level;
  for (int i = 0; i < nvarsof(first.level); ++i)
    if (i != first.var) f.choices.push_back(graphdata.name(first.level, i));
}

void categoricalmove(CategoricalForm& f, bool tomembers, int index) {
  std::vector<std::string>& from = tomembers ? f.choices : f.members;
  std::vector<std::string>& to = tomembers ? f.members : f.choices;
  if (index < 0 || sz(index) >= from.size()) return;
  // Appended at the end, so the members keep the order in which they were moved, and categoricalok
  // stores them in that order.
  to.push_back(from[sz(index)]);
  from.erase(from.begin() + index);
}

int categoricalok(CategoricalForm& f) {
  GraphSpec& s = graphspec;
  s.refcatname = capped(f.refname);
  s.catname = capped(f.catname);
  TransformSlot& ts = s.transforms[sz(f.slot)];
  // The members of a categorical variable defined before lose their definition; a variable that
  // is no longer a member would otherwise stay held at its minimum.
  auto dropold = [&s] {
    if (s.catlevel == -1) return;
    for (GraphVariable& v : graphdata.varrecs[sz(s.catlevel)])
      if (v.transkind == kTransCategory) v.transkind = kTransNone;
  };
  if (f.firstsel <= 0 || sz(f.firstsel) > f.firstvars.size()) {
    s.refcatname = "Ref";
    dropold();
    s.catmembers.clear();
    s.catlevel = -1;
    // Covers the variable the slot points to, which dropold misses when it holds another kind of
    // definition.
    if (GraphVariable* v = recof(GraphVarRef{ts.level, ts.var})) v->transkind = kTransNone;
    ts = TransformSlot{};
    return 1;
  }
  const GraphVarRef first = f.firstvars[sz(f.firstsel - 1)];
  // Has to run before catlevel changes, since dropold looks for the old members at the level
  // stored there.
  dropold();
  s.catlevel = first.level;
  // Entry 0 unused, entry 1 the first member, the others from entry 2 on: one more entry than the
  // level has variables, so that every other variable of the level fits.
  s.catmembers.assign(sz(nvarsof(first.level)) + 1, -1);
  // With 4 variables at the level there are 5 entries: 1 for the first member and 2 to 4 for the
  // other three.
  s.catmembers[1] = first.var;
  if (f.members.empty()) {
    showmsg(kMsgOneMoreMember);
    return 0;
  }
  ts.level = first.level;
  ts.var = first.var;
  recof(first)->transkind = kTransCategory;
  size_t k = 2;
  for (const std::string& name : f.members) {
    GraphVarRef r;
    findgraphvar(name.c_str(), r.level, r.var);
    GraphVariable* v = recof(r);
    // A name that resolves to no record or to another level is passed over without advancing k, so
    // the stored members have no gaps.
    if (!v || r.level != first.level || k >= s.catmembers.size()) continue;
    s.catmembers[k++] = r.var;
    v->transkind = kTransCategory;
  }
  return 1;
}

RangeForm openrange() {
  const GraphSpec& s = graphspec;
  RangeForm f;
  f.bw = s.screencolor == 2;
  f.xmin = rangetext(s.xmin, kComputedMin);
  f.xmax = rangetext(s.xmax, kComputedMax);
  f.ymin = rangetext(s.ymin, kComputedMin);
  f.ymax = rangetext(s.ymax, kComputedMax);
  f.xlegend = s.xlegend;
  f.ylegend = s.ylegend;
  f.title = s.graphtitle;
  return f;
}

void rangeok(const RangeForm& f) {
  GraphSpec& s = graphspec;
  // Only 1 and 2 are written; openrange takes any value other than 2 as color.
  s.screencolor = f.bw ? 2 : 1;
  s.xmin = rangevalue(f.xmin, kComputedMin);
  s.xmax = rangevalue(f.xmax, kComputedMax);
  s.ymin = rangevalue(f.ymin, kComputedMin);
  s.ymax = rangevalue(f.ymax, kComputedMax);
  s.xlegend = capped(f.xlegend);
  s.ylegend = capped(f.ylegend);
  s.graphtitle = capped(f.title);
}

// Returns the request to its defaults. The remembered variables stay, but with the slots emptied
// opentransform discards them.
void releasegraphdefinitions() {
  GraphSpec& s = graphspec;
  for (TransformSlot& ts : s.transforms) {
    if (GraphVariable* v = recof(GraphVarRef{ts.level, ts.var})) v->transkind = kTransNone;
    ts = TransformSlot{};
  }
  // The slot holds only the first member of a categorical variable, so the others are found by
  // their kind. This must come before catlevel is reset.
  if (s.catlevel >= 0 && s.catlevel <= 3)
    for (GraphVariable& v : graphdata.varrecs[sz(s.catlevel)])
      if (v.transkind == kTransCategory) v.transkind = kTransNone;
  s.catlevel = -1;
  s.catmembers.clear();
  s.xmin = s.ymin = kComputedMin;
  s.xmax = s.ymax = kComputedMax;
  s.linestyle = s.residtype = 1;
  s.sortmedian = 0;
  s.graphkind = kGraphNone;
  s.plottype = kPlotLine;
  s.pagination = 1;
  s.openpagination = 0;
  s.xlegend.clear();
  s.ylegend.clear();
  s.graphtitle.clear();
}

}  // namespace wveq
