/*
 * Translates the stored preferences to and from the dialog's radio ids, and finds a stored value
 * by its name. preferencesform fills the form from a GuiSettings; applypreferences writes it back,
 * and also sets runsettings.makegraph and posts to menustate. Colours are not in the form: a
 * change to them arrives only as colourschanged.
 */
#include "wveq/model/guisettings.h"

#include <cstring>

#include "wveq/model/commands.h"
#include "wveq/model/runsettings.h"

namespace wveq {

GuiSettings gui;

uint32_t* guivalue(GuiSettings& g, const char* name) {
  struct Entry {
    const char* name;
    uint32_t* value;
  };
  // The int members hold small codes; they are stored as whole-number values like the colours.
  static_assert(sizeof(int) == sizeof(uint32_t));
  // The pointers reach into g, so they are valid only while g lives, and a write through one
  // changes the setting at once.
  const Entry table[] = {
      {"fgcolor", &g.fgcolor},
      {"bgcolor", &g.bgcolor},
      {"isgraphbw", reinterpret_cast<uint32_t*>(&g.isgraphbw)},
      {"datpref", reinterpret_cast<uint32_t*>(&g.datpref)},
      {"showmixed", reinterpret_cast<uint32_t*>(&g.showmixed)},
      {"uselevsubs", reinterpret_cast<uint32_t*>(&g.uselevsubs)},
      {"dogamgraph", reinterpret_cast<uint32_t*>(&g.dogamgraph)},
      {"htmloutput", reinterpret_cast<uint32_t*>(&g.htmloutput)},
      {"htmlinword", reinterpret_cast<uint32_t*>(&g.htmlinword)},
  };
  for (const Entry& e : table)
    if (std::strcmp(e.name, name) == 0) return e.value;
  return nullptr;
}

bool isdefaultcolors(const GuiSettings& g) { return g.fgcolor == 0 && g.bgcolor == 0xFFFFFF; }

PreferencesForm preferencesform(const GuiSettings& g) {
  PreferencesForm f;
  switch (g.datpref) {
    case 5: f.datradio = 1401; break;
    case 6: f.datradio = 1402; break;
    case 8: f.datradio = 1403; break;
    case 3: f.datradio = 1404; break;
    // Code 7 shares radio 1405 with 9 but does not survive OK: applypreferences stores 9, and that
    // difference asks for a redraw.
    case 7:
    case 9: f.datradio = 1405; break;
    default: f.datradio = 0;
  }
  f.graphradio = g.isgraphbw ? 453 : 452;
  f.outputradio = g.htmloutput ? 507 : 506;
  f.viewradio = g.htmloutput ? (g.htmlinword ? 505 : 504) : 0;
  f.uselevsubs = g.uselevsubs != 0;
  f.showmixed = g.showmixed != 0;
  f.makegraphs = g.dogamgraph != 0;
  return f;
}

bool applypreferences(GuiSettings& g, const PreferencesForm& f, bool colourschanged) {
  bool redraw = colourschanged;
  if (f.showmixed) {
    if (g.showmixed != 1) menustate.post(cmdmixedwindow, 1);
    g.showmixed = 1;
  } else {
    menustate.post(cmdmixedwindow, 0);
    g.showmixed = 0;
  }
  const int levsubs = f.uselevsubs ? 1 : 0;
  if (levsubs != g.uselevsubs) redraw = true;
  g.uselevsubs = levsubs;
  g.dogamgraph = f.makegraphs ? 1 : 0;
  runsettings.makegraph = g.dogamgraph;
  // Any value but 506 counts as HTML. Plain text also clears htmlinword, so the earlier viewer
  // choice is lost.
  if (f.outputradio == 506) {
    g.htmloutput = 0;
    g.htmlinword = 0;
  } else {
    g.htmloutput = 1;
    // A viewer radio left unticked (the dialog opened with plain text) means the word processor.
    g.htmlinword = f.viewradio == 504 ? 0 : 1;
  }
  // With no known radio ticked, datpref keeps its old value, for example a 4, which
  // preferencesform shows as 0.
  int dat = g.datpref;
  switch (f.datradio) {
    case 1401: dat = 5; break;
    case 1402: dat = 6; break;
    case 1403: dat = 8; break;
    case 1404: dat = 3; break;
    case 1405: dat = 9; break;
    default: break;
  }
  if (dat != g.datpref) redraw = true;
  g.datpref = dat;
  g.isgraphbw = f.graphradio == 453 ? 1 : 0;
  return redraw;
}

}  // namespace wveq
