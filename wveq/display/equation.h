// What every drawer of the equations shares: the metrics of the equation fonts and the spacing
// derived from them, the colours, the drawing counters, the line-wrap step (drawitem), the
// overbar text (underlinetext), the frame of a drawing of the main window, and the two drawing
// entries that dispatch by model family (paintmodel, paintmixed). A drawing lays the model out
// into a DrawList; it also records the screen rectangles in the term records (the hit tests read
// them) and leaves the model counts behind.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "wveq/display/drawlist.h"
#include "wveq/model/mdmheader.h"

namespace wveq {

struct ModelTerm;

inline constexpr uint32_t kHiliteColour = 0x00C0FFFF;  // background of the selected equation
inline constexpr uint32_t kGreyColour = 0x00B0B0B0;    // a random effect that is switched off
inline constexpr int kRunawayChecks = 15000;

struct EquationMetrics {
  int textheight = 0;  // of fontnormal
  int internalleading = 0;
  int externalleading = 0;
  int lineheight = 0;  // textheight + externalleading
  int wwidth = 0;      // "W" in fontnormal
  int mixedbtnwidth = 0;
  int clientwidth = 0;
  int clientheight = 0;
  Rect modelrect;  // left 8 x wwidth + 1, top 0, right the client width, bottom the client height
  int mixedclientheight = 0;
  int mixedclientwidth = 0;  // the mixed-model window's client area without its scroll bar
};
extern EquationMetrics eqmetrics;
// The metrics from eqmeasurer() (after the fonts are made or the measurer changed).
void measureequations();
// The main window's client size: modelrect and clientheight.
void setclientsize(int width, int height);

struct DrawState {
  int drawcount = 0;
  int mixeddrawcount = 0;
  int linesbelow = 0;
  int mixedlinesbelow = 0;
  int drawnheight = 0;
  int mixeddrawnheight = 0;
  int scrollmax = 1;        // the vertical scroll range the last drawing set (0 .. scrollmax): the
                            // last position of a drawing of the window shows its last line
  int mixedscrollmax = 1;   // the same for the mixed-model window
  int mixedscrollpos = 0;
  bool mixedopen = false;   // the mixed-model window exists
  bool quitposted = false;  // the runaway guard asked the program to end
};
extern DrawState drawstate;
// Called once when the runaway guard first trips (the window layer ends its event loop).
void setquithandler(std::function<void()> f);

enum class Target { window, mixed, metafile };

// The device a drawer draws into: the list and the device's current font and colours. Text is
// drawn opaque (the device's default), its cell filled with the background colour.
struct Device {
  DrawList* list = nullptr;
  Target target = Target::window;
  FontRole font = fontnormal;
  uint32_t textcolour = 0;
  uint32_t bkcolour = 0xFFFFFF;
  uint32_t pen = 0;
  // A metafile of the mixed model: its wrapped lines count in no window's scroll range and no
  // selected equation's box is continued into it.
  bool nocount = false;

  int width(FontRole f, std::string_view s) const;
  int width(std::string_view s) const { return width(font, s); }
  // Draws s at (x, y) in font f (the selected font stays).
  void text(int x, int y, std::string_view s, FontRole f);
  void text(int x, int y, std::string_view s) { text(x, y, s, font); }
  void line(int x1, int y1, int x2, int y2);
  void fill(const Rect& r, uint32_t colour);
  bool towindow() const { return target != Target::metafile; }
};

// The line-wrap step before an item of width w is placed at (x, y): 1 when it moved the pen to
// contx on the next line (blanking the rest of the line from blankfrom when that is not 0), 0
// when the item fits (x + w <= right). boxkind names the selected record whose box is continued:
// 0 curterm, 1 cureq2, 2 cureq3, 3 cureq4.
int drawitem(int right, int blankfrom, Device& dev, int& x, int& y, int contx, int linestep, int w, int boxkind);
// Draws count characters of text at (x, y) and a bar along the top of the whole text.
void underlinetext(Device& dev, int x, int y, std::string_view text, int count);
// The band of the selected equation: b filled with the highlight colour and framed inside its edges.
void hiliteband(Device& dev, const Rect& b);

// The frame of a drawing of the main window.
struct Frame {
  Device dev;
  int halfheight = 0;
  int linestep = 0;
  int x0 = 0;
  int right = 0;
  int y = 0;
};
// Steps 1 to 5: false when there is no model (the start picture is drawn instead).
bool beginframe(DrawList& list, Target target, Frame& f);
// Step 7, with the y the drawing reached.
void endframe(Frame& f, int lasty);

// The model of the main window into list (metafile: a frame of its own, nothing highlighted,
// switched-off effects left out). Returns false when nothing was laid out for a metafile (the
// cross-classified families draw into the window only).
bool paintmodel(DrawList& list, bool metafile);
// The mixed model into list: the mixed-model window's layout, or (metafile) a page whose lines
// break at six inches. False when nothing was drawn. For a family without a mixed model of its
// own kind (NOKT, NOKT2) it turns showmixed off: the window layer then closes the window.
bool paintmixed(DrawList& list, bool metafile);

// The drawers by family.
void drawmodel(DrawList& list, bool metafile);

}  // namespace wveq
