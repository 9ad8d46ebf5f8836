#include "wveq/display/equation.h"

#include "wveq/display/layoutkit.h"

#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/termpool.h"

namespace wveq {

EquationMetrics eqmetrics;
DrawState drawstate;

namespace {
std::function<void()> quithandler;

// Counts one wrap check on counter; true when the guard trips (its value before was above the
// limit).
bool runaway(int& counter) {
  if (counter++ <= kRunawayChecks) return false;
  if (!drawstate.quitposted) {
    drawstate.quitposted = true;
    if (quithandler) quithandler();
  }
  return true;
}

// The selected record whose box a wrapped line continues.
const ModelTerm* boxrecord(int boxkind) {
  switch (boxkind) {
    case 0: return tree.curterm;
    case 1: return tree.cureq2;
    case 2: return mtype.iscross && !tree.cureq3 ? tree.cureq2 : tree.cureq3;
    case 3: return tree.cureq4;
    default: return nullptr;
  }
}
}  // namespace

void setquithandler(std::function<void()> f) { quithandler = std::move(f); }

void measureequations() {
  const TextMeasurer& m = eqmeasurer();
  const FontMetrics fm = m.metrics(fontnormal);
  eqmetrics.textheight = fm.height;
  eqmetrics.internalleading = fm.internalleading;
  eqmetrics.externalleading = fm.externalleading;
  eqmetrics.lineheight = fm.height + fm.externalleading;
  eqmetrics.wwidth = m.textwidth(fontnormal, "W");
  eqmetrics.mixedbtnwidth = eqmetrics.wwidth + m.textwidth(fontnormal, "Mixed");
  setclientsize(eqmetrics.clientwidth, eqmetrics.clientheight);
}

void setclientsize(int width, int height) {
  eqmetrics.clientwidth = width;
  eqmetrics.clientheight = height;
  eqmetrics.modelrect = Rect{8 * eqmetrics.wwidth + 1, 0, width, height};
}

int Device::width(FontRole f, std::string_view s) const { return eqmeasurer().textwidth(f, s); }

void Device::text(int x, int y, std::string_view s, FontRole f) {
  DrawItem it;
  it.kind = ItemKind::text;
  it.x = x;
  it.y = y;
  it.font = f;
  it.text = std::string(s);
  it.colour = textcolour;
  it.bg = bkcolour;
  it.opaque = true;
  list->items.push_back(std::move(it));
}

void Device::line(int x1, int y1, int x2, int y2) {
  DrawItem it;
  it.kind = ItemKind::line;
  it.x = x1;
  it.y = y1;
  it.x2 = x2;
  it.y2 = y2;
  it.colour = pen;
  list->items.push_back(std::move(it));
}

void Device::fill(const Rect& r, uint32_t colour) {
  DrawItem it;
  it.kind = ItemKind::fill;
  it.x = r.left;
  it.y = r.top;
  it.x2 = r.right;
  it.y2 = r.bottom;
  it.colour = colour;
  list->items.push_back(std::move(it));
}

int drawitem(int right, int blankfrom, Device& dev, int& x, int& y, int contx, int linestep, int w, int boxkind) {
  if (runaway(drawstate.drawcount)) return 0;
  // The checks since the mixed-model window was last drawn are counted, but only the count of
  // one drawing ends a runaway layout: a family whose mixed model is never drawn (VEQZUK) would
  // otherwise reach the limit after a few hundred redraws of its equations.
  if (gui.showmixed) ++drawstate.mixeddrawcount;
  if (x + w <= right) return 0;
  const bool mainwindow = dev.target != Target::mixed;
  if (blankfrom != 0) {
    const Rect rest{blankfrom, y, right, y + linestep};
    const ModelTerm* box = boxrecord(boxkind);
    if (dev.bkcolour == kHiliteColour) {
      dev.fill(rest, kHiliteColour);
      if (box) dev.fill(Rect{box->rect.left, box->rect.bottom - 1, box->rect.right, box->rect.bottom}, kHiliteColour);
    } else {
      dev.fill(rest, gui.bgcolor);
    }
    if (boxkind > 0 && dev.target == Target::window && !dev.nocount && box) dev.line(box->rect.right, box->rect.top, box->rect.right, box->rect.bottom);
  }
  x = contx;
  y += linestep;
  if (!dev.nocount && mainwindow && y >= eqmetrics.clientheight) ++drawstate.linesbelow;
  if (!dev.nocount && dev.target == Target::mixed && y >= eqmetrics.mixedclientheight) ++drawstate.mixedlinesbelow;
  dev.textcolour = gui.fgcolor;
  return 1;
}

void underlinetext(Device& dev, int x, int y, std::string_view text, int count) {
  dev.text(x, y, text.substr(0, static_cast<size_t>(count)));
  dev.line(x, y, x + dev.width(text), y);
}

void hiliteband(Device& dev, const Rect& b) {
  dev.fill(b, kHiliteColour);
  dev.line(b.left, b.top, b.left, b.bottom - 1);
  dev.line(b.left, b.bottom - 1, b.right - 1, b.bottom - 1);
  dev.line(b.right - 1, b.bottom - 1, b.right - 1, b.top);
  dev.line(b.right - 1, b.top, b.left, b.top);
}

bool beginframe(DrawList& list, Target target, Frame& f) {
  list.clear();
  f.dev = Device{};
  f.dev.list = &list;
  f.dev.target = target;
  drawstate.linesbelow = 0;
  const Rect& mr = eqmetrics.modelrect;
  if (!tree.modelroot) {
    DrawItem pic;
    pic.kind = ItemKind::picture;
    pic.x = mr.left;
    pic.y = mr.top;
    list.items.push_back(pic);
    return false;
  }
  drawstate.drawcount = 0;
  if (modelcounts.prevngammas != 0) modelcounts.prevngammas = modelcounts.ngammas;
  f.halfheight = eqmetrics.textheight / 2;
  f.linestep = 3 * f.halfheight;
  if (target == Target::metafile) {
    f.y = f.halfheight;
    f.x0 = 10;
    f.right = mr.right - mr.left;
    list.width = 2 * eqmetrics.wwidth + mr.right - mr.left;
    list.height = 9 * f.halfheight / 2 + drawstate.drawnheight;
  } else {
    f.y = f.halfheight - docstate.scrollpos * f.linestep;
    f.x0 = mr.left + 10;
    f.right = mr.right;
  }
  f.dev.textcolour = gui.fgcolor;
  f.dev.bkcolour = gui.bgcolor;
  f.dev.pen = gui.fgcolor;
  f.dev.fill(target == Target::metafile ? Rect{0, 0, list.width, list.height} : mr, gui.bgcolor);
  f.dev.font = fontbold;
  return true;
}

void endframe(Frame& f, int lasty) {
  if (modelcounts.prevngammas == 0) modelcounts.prevngammas = modelcounts.ngammas;
  drawstate.linesbelow += docstate.scrollpos;
  drawstate.drawnheight = lasty + f.linestep;
  menustate.enable(cmdsaveas, true);
  // The cross-classified models are drawn on the screen only: no picture of them is written, so
  // the command stays grey rather than doing nothing. ZUK3 and VEQZUK draw no mixed model.
  menustate.enable(cmdsaveemf, !mtype.iscross);
  if (!paths.cmdpath.empty()) menustate.enable(cmdsave, true);
  if (f.dev.target == Target::window) {
    // The last scroll position is the first at which the drawing's end is in the window: the
    // wheel and the bar stop there, at the last line, however many lines were counted below.
    const int end = lasty + docstate.scrollpos * f.linestep;  // where the drawing ends at position 0
    const int over = end - eqmetrics.clientheight;
    drawstate.scrollmax = over > 0 && f.linestep > 0 ? (over + f.linestep - 1) / f.linestep : 0;
  }
  if (gui.showmixed && drawstate.mixedopen && hasmixedmodel(mtype.modeltype)) menustate.enable(cmdsavemixedemf, true);
}

bool paintmodel(DrawList& list, bool metafile) {
  const int t = mtype.modeltype;
  const veq::ProgramFamily family = typespec(t).family;
  if (family == veq::ProgramFamily::none) {
    list.clear();
    return false;
  }
  if (family != veq::ProgramFamily::crossed) {
    drawmodel(list, metafile);
    return true;
  }
  // The cross-classified drawers draw into the window only: the metafile command redraws it.
  if (rowslot(t) == 2) drawveqzuk(list);
  else if (hasclusters(t)) drawzuk3(list);
  else drawzuk2(list);
  return !metafile;
}

bool paintmixed(DrawList& list, bool metafile) {
  list.clear();
  // A metafile leaves the windows' drawing state as it was (only its page height is kept).
  const DrawState keep = drawstate;
  const int t = mtype.modeltype;
  const veq::ProgramFamily family = typespec(t).family;
  if (family != veq::ProgramFamily::none && family != veq::ProgramFamily::crossed) drawmixed(list, metafile);
  else if (rowslot(t) == 1 && !hasclusters(t)) drawzuk2mixed(list, metafile);
  else if (hasclusters(t)) drawstate.mixedlinesbelow = drawstate.mixeddrawcount = drawstate.drawcount = 0;
  if (metafile) {
    const int height = drawstate.mixeddrawnheight;
    drawstate = keep;
    drawstate.mixeddrawnheight = height;
  }
  return !list.items.empty();
}

}  // namespace wveq
