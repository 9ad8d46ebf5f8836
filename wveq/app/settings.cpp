/*
 * Loads the global gui record from a QSettings store, writes its values back, and turns its two
 * colours into a widget palette. The store is an INI file once setsettingsfile has given a path,
 * otherwise the user's own, so that call has to come before opensettings. The load and save
 * functions take the opened store from the caller.
 */
#include "wveq/app/settings.h"

#include <QPalette>
#include <QWidget>

#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"

namespace wveq {

namespace {
QString& inipath() {
  static QString p;
  return p;
}
}  // namespace

void setsettingsfile(const QString& inifile) { inipath() = inifile; }

std::unique_ptr<QSettings> opensettings() {
  if (!inipath().isEmpty()) return std::make_unique<QSettings>(inipath(), QSettings::IniFormat);
  return std::make_unique<QSettings>(QStringLiteral("VEQ Software"), QStringLiteral("VEQ"));
}

void loadsettings(QSettings& s) {
  // Reset first, so a value missing from the store gets its default instead of keeping what an
  // earlier load left.
  gui = GuiSettings{};
  for (const char* name : kGuiValueNames) {
    const QVariant v = s.value(QString::fromLatin1(name));
    bool ok = false;
    const uint32_t u = v.toUInt(&ok);
    // Stored text that is no number leaves the default in place.
    if (v.isValid() && ok) *guivalue(gui, name) = u;
  }
  const QVariant wd = s.value(QString::fromLatin1(kWorkdirValue));
  if (wd.isValid()) gui.last_workdir = wd.toString().left(259).toStdString();
}

void savesettings(QSettings& s) {
  for (const char* name : kGuiValueNames) s.setValue(QString::fromLatin1(name), *guivalue(gui, name));
  s.sync();
}

void saveworkdir(QSettings& s) {
  gui.last_workdir = paths.workdir;
  s.setValue(QString::fromLatin1(kWorkdirValue), QString::fromStdString(paths.workdir));
  s.sync();
}

// Red is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor colourof(uint32_t c) { return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)); }

uint32_t colourvalue(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) | (static_cast<uint32_t>(c.blue()) << 16);
}

void applycolours(QWidget* w) {
  if (isdefaultcolors(gui)) {
    w->setPalette(QPalette());
    return;
  }
  QPalette p = w->palette();
  const QColor bg = colourof(gui.bgcolor), fg = colourof(gui.fgcolor);
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase}) p.setColor(role, bg);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, fg);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

}  // namespace wveq
