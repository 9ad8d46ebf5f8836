// The controls of a settings dialog as plain values (Form): what each control shows, whether it is
// enabled and ticked, so that the rules of the dialogs run and are tested without a window. The
// window layer builds one widget per control (object name ctl_<id>) and moves the values both ways.
#pragma once
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace wveq {

enum CtlKind : int { ctlcheck, ctlradio, ctledit, ctlbutton, ctllist, ctltext };

struct Ctl {
  int id = 0;
  CtlKind kind = ctltext;
  std::string label;  // the caption (an edit's or a list's label stands beside it)
  std::string group;  // the caption of the group box it stands in; empty: none
  bool enabled = true;
  bool checked = false;
  std::string text;                // an edit's text
  std::vector<std::string> items;  // a list's entries
  int sel = 0;                     // the selected entry of a list
  bool smallitalic = false;        // shown in the small italic font
};

struct Form {
  int templ = 0;  // the dialog template of the family
  std::string title;
  std::deque<Ctl> ctls;  // a deque: a control's reference stays valid while more are added
  // Columns of a group's grid (a group not named here has one).
  std::vector<std::pair<std::string, int>> groupcols;

  Ctl& add(int id, CtlKind kind, const std::string& label, const std::string& group = {});
  bool has(int id) const { return find(id) != nullptr; }
  const Ctl* find(int id) const;
  Ctl* find(int id);
  // The control id (which must exist); a missing one yields a scratch control.
  Ctl& at(int id);
  bool checked(int id) const;
  const std::string& text(int id) const;
  // Ticks radio id and clears the other radios of its group.
  void tick(int id);
  // The ticked radio among ids first..last, 0 when none.
  int ticked(int first, int last) const;
  void enable(int id, bool on);
};

// The family word of titles: "VEQ2" .. "VEQZUK" for ModelType 1-8, "" else.
const char* familyword(int type);

// Text to number as the standard atoi and atof read it, in the C locale: leading white space, a
// sign and the longest number that follows; anything else reads 0, and so does an infinity or a
// NaN.
int readint(const std::string& s);
double readdouble(const std::string& s);
// printf-style formatting of one number.
std::string fmtnum(const char* format, double v);

}  // namespace wveq
