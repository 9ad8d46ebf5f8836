/*
 * Turns the laid-out equation drawing into Qt output and supplies the font measurements that its
 * layout is based on. One shared measurer holds a font per role, and both measuring and painting
 * go through it and through the same letter translation, so a width computed for layout matches
 * what is drawn. The painter works on any QPainter, so widgets and the SVG writer share one
 * drawing path.
 */
#include "wveq/app/eqpainter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QSvgGenerator>

#include "wveq/app/outputfile.h"
#include "wveq/app/settings.h"

namespace wveq {

namespace {

constexpr int kDpi = 96;
// Converts points to pixels at kDpi, adding 36 (half of 72) before the integer division to round.
// For example, 10 points give (960 + 36) / 72 = 13 and 8 points give (768 + 36) / 72 = 11.
int pixels(int points) { return (points * kDpi + 36) / 72; }

bool symbolrole(FontRole r) { return r == fontsymbol || r == fontsymbolitalic || r == fontsymbolbold; }

}  // namespace

QtMeasurer::QtMeasurer() {
  auto make = [](const char* family, int points, bool bold, bool italic) {
    QFont f(QString::fromLatin1(family));
    // A pixel size, unlike a point size, does not depend on the screen's resolution, so the layout
    // comes out alike on different screens.
    f.setPixelSize(pixels(points));
    f.setBold(bold);
    f.setItalic(italic);
    // Without kerning no letter pair changes the spacing, which lets paintitems place the leading
    // blanks and the rest of a text separately.
    f.setKerning(false);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
  };
  const char* sans = "Liberation Sans";
  // Greek in a serif face: its gamma has a curved, descending tail, where the sans gamma is a
  // straight-armed fork that reads as a capital Y at these sizes.
  const char* greek = "DejaVu Serif";
  fonts_[fontnone] = make(sans, 10, false, false);
  fonts_[fontnormal] = make(sans, 10, false, false);
  fonts_[fontitalic] = make(sans, 10, false, true);
  fonts_[fontsymbol] = make(greek, 10, false, false);
  fonts_[fontsymbolitalic] = make(greek, 10, false, true);
  fonts_[fontbold] = make(sans, 10, true, false);
  fonts_[fontbolditalic] = make(sans, 10, true, true);
  fonts_[fontsmall] = make(sans, 8, false, false);
  fonts_[fontsmallitalic] = make(sans, 8, false, true);
  fonts_[fontsmall2] = make(sans, 8, false, false);
  fonts_[fontsymbolbold] = make(greek, 10, true, false);
}

const QFont& QtMeasurer::font(FontRole role) const {
  const int i = static_cast<int>(role);
  // A role outside the array falls back to slot 0 instead of reading past the end.
  return fonts_[static_cast<size_t>(i >= 0 && i < static_cast<int>(fonts_.size()) ? i : 0)];
}

int QtMeasurer::textwidth(FontRole role, std::string_view text) const {
  // Measures the translated text, not the stored one: in a symbol role "a" is measured as the
  // Greek alpha that will be drawn.
  return QFontMetrics(font(role)).horizontalAdvance(shown(role, std::string(text)));
}

FontMetrics QtMeasurer::metrics(FontRole role) const {
  const QFontMetrics m(font(role));
  FontMetrics r;
  // The same sum gives the height of the background that paintitems fills behind opaque text, so
  // the two must change together.
  r.height = m.ascent() + m.descent();
  r.internalleading = std::max(0, r.height - font(role).pixelSize());
  r.externalleading = std::max(0, m.leading());
  return r;
}

const QtMeasurer& qtmeasurer() {
  static const QtMeasurer m;
  return m;
}

QString shown(FontRole role, const std::string& text) {
  // Ordinary roles are decoded as UTF-8. Symbol roles go byte by byte below, so their text is
  // expected to hold single-byte characters; those without a case, such as digits and blanks, pass
  // through unchanged.
  if (!symbolrole(role)) return QString::fromStdString(text);
  QString out;
  for (char c : text) {
    switch (c) {
      case 'a': out += QChar(0x03B1); break;
      case 'b': out += QChar(0x03B2); break;
      case 'g': out += QChar(0x03B3); break;
      case 'd': out += QChar(0x03B4); break;
      case 'e': out += QChar(0x03B5); break;
      case 'h': out += QChar(0x03B7); break;
      case 'l': out += QChar(0x03BB); break;
      case 'p': out += QChar(0x03C0); break;
      case 'q': out += QChar(0x03B8); break;
      case 'r': out += QChar(0x03C1); break;
      case 's': out += QChar(0x03C3); break;
      case 't': out += QChar(0x03C4); break;
      case 'f': out += QChar(0x03C6); break;
      case 'y': out += QChar(0x03C8); break;
      case 'D': out += QChar(0x0394); break;
      case '*': out += QChar(0x2217); break;
      default: out += QLatin1Char(c); break;
    }
  }
  return out;
}

void paintitems(QPainter& p, const DrawList& list, int dx, int dy) {
  const QtMeasurer& m = qtmeasurer();
  p.save();
  // The shift lives between save and restore, so the caller's own transformation is back
  // afterwards. An item at x 50 with dx 40 lands at 10.
  p.translate(-dx, -dy);
  for (const DrawItem& it : list.items) {
    switch (it.kind) {
      case ItemKind::text: {
        const QFont& f = m.font(it.font);
        const QString s = shown(it.font, it.text);
        const QFontMetrics fm(f);
        // The background covers the full width of the text, blanks included, although the blanks
        // themselves are not drawn below.
        if (it.opaque) p.fillRect(it.x, it.y, fm.horizontalAdvance(s), fm.ascent() + fm.descent(), colourof(it.bg));
        p.setFont(f);
        p.setPen(colourof(it.colour));
        // Blanks around a text are drawn as room only, so that an SVG reader that trims them
        // places the text where the screen does.
        qsizetype lead = 0;
        while (lead < s.size() && s[lead] == QLatin1Char(' ')) ++lead;
        const QString body = s.mid(lead).trimmed();
        // An item's y is the top of its text while drawText expects the baseline, hence the added
        // ascent. The x moves right by the width of the skipped leading blanks.
        if (!body.isEmpty()) p.drawText(it.x + fm.horizontalAdvance(s.left(lead)), it.y + fm.ascent(), body);
        break;
      }
      case ItemKind::line:
        p.setPen(QPen(colourof(it.colour), 1));
        p.drawLine(it.x, it.y, it.x2, it.y2);
        break;
      case ItemKind::fill:
        // The right and bottom edges are exclusive: x 10 with x2 30 fills 20 pixels.
        p.fillRect(it.x, it.y, it.x2 - it.x, it.y2 - it.y, colourof(it.colour));
        break;
      case ItemKind::picture: {
        // Loaded at the first picture item and kept, since a QPixmap needs the running
        // application.
        static const QPixmap start(QStringLiteral(":/wveq/start.png"));
        const int h = p.device() ? p.device()->height() : 0;
        p.drawPixmap(it.x, it.y + (h - start.height()) / 2, start);
        break;
      }
    }
  }
  p.restore();
}

bool writesvg(const QString& path, const DrawList& list, const QString& title) {
  return writeoutput(path, [&](QIODevice& out) {
    QSvgGenerator gen;
    gen.setOutputDevice(&out);
    gen.setSize(QSize(list.width, list.height));
    // View box and size are equal, so one drawing unit is one pixel at the resolution set below,
    // the same 96 that the fonts are sized for.
    gen.setViewBox(QRect(0, 0, list.width, list.height));
    gen.setResolution(96);
    gen.setTitle(title);
    QPainter p;
    if (!p.begin(&gen)) return false;
    paintitems(p, list);
    // Ending the painter here, not in its destructor, completes the SVG before the callback
    // returns and lets a failure reach the caller.
    return p.end();
  });
}

}  // namespace wveq
