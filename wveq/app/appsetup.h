// What the front end sets up before its first window: the pinned fonts, the user's settings, the
// program look-up and the message box.
#pragma once
#include <QString>

class QApplication;

namespace wveq {

// Loads Liberation Sans (metric-compatible with the sans font the equations were designed for)
// and DejaVu Sans (Greek letters) from their Debian packages and makes the first the
// application's font, 9 points.
void pinfonts(QApplication& app);
// Settings, program paths and the message box (caption "WVEQ", information icon, owned by the
// window that has the focus).
void setupfrontend(const QString& exe);

}  // namespace wveq
