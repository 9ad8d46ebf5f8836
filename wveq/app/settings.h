// The user's preferences stored with QSettings under "VEQ Software"/"VEQ" (the same value names
// and defaults as GuiSettings), and the colour rule every dialog follows.
#pragma once
#include <QColor>
#include <QSettings>
#include <memory>

class QWidget;

namespace wveq {

// The settings store of the front end; tests point it at a file of their own.
std::unique_ptr<QSettings> opensettings();
void setsettingsfile(const QString& inifile);  // empty: the user's store

// Defaults, then every value that is stored.
void loadsettings(QSettings& s);
// The nine whole-number values.
void savesettings(QSettings& s);
// last_workdir from paths.workdir.
void saveworkdir(QSettings& s);

// A stored colour (0x00BBGGRR) as a QColor and back.
QColor colourof(uint32_t c);
uint32_t colourvalue(const QColor& c);
// With colours other than black on white: the widget's backgrounds in bgcolor, its texts in
// fgcolor; with the defaults the system's palette.
void applycolours(QWidget* w);

}  // namespace wveq
