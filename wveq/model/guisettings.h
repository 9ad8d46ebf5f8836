// The user's preferences (GuiSettings) with their stored names and defaults, the default-colour
// rule of every dialog, and the rules of the Preferences dialog. Where they are stored is the
// window layer's business (QSettings under "VEQ Software"/"VEQ").
#pragma once
#include <cstdint>
#include <string>

namespace wveq {

struct GuiSettings {
  uint32_t fgcolor = 0;         // "fgcolor": 0x00BBGGRR, black
  uint32_t bgcolor = 0xFFFFFF;  // "bgcolor": white
  int isgraphbw = 0;
  int datpref = 6;  // SPSS
  int showmixed = 0;
  int uselevsubs = 0;
  int dogamgraph = 1;
  int htmloutput = 1;
  int htmlinword = 0;
  std::string last_workdir;
};
extern GuiSettings gui;

// The names of the nine whole-number values, in the order they are saved.
inline constexpr const char* kGuiValueNames[9] = {"fgcolor",    "bgcolor",    "isgraphbw", "datpref",   "showmixed",
                                                  "uselevsubs", "dogamgraph", "htmloutput", "htmlinword"};
inline constexpr const char* kWorkdirValue = "last_workdir";
// The value of one of the nine by name (a pointer into g), or null.
uint32_t* guivalue(GuiSettings& g, const char* name);

// Black text on white.
bool isdefaultcolors(const GuiSettings& g);

// The Preferences dialog's controls as values (radio ids as the dialog numbers them).
struct PreferencesForm {
  int datradio = 0;     // 1401 SAS, 1402 SPSS, 1403 Stata, 1404 SYSTAT, 1405 other; 0 none
  int graphradio = 452;  // 452 regular, 453 colours for B/W printing
  int outputradio = 507;  // 506 plain text, 507 HTML
  int viewradio = 0;     // 504 default browser, 505 word processor; 0 none (shown only with HTML)
  bool uselevsubs = false;
  bool showmixed = false;
  bool makegraphs = false;
};
// What the dialog shows when it opens.
PreferencesForm preferencesform(const GuiSettings& g);
// OK: the settings from the form. Returns whether the main window must be redrawn; posts the
// mixed-model window command (477 with 1 when it was not shown, always 477 with 0 when unchecked).
bool applypreferences(GuiSettings& g, const PreferencesForm& f, bool colourschanged);

}  // namespace wveq
