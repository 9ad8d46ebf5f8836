#include "wveq/app/appsetup.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMessageBox>
#include <QTemporaryDir>

#include "wveq/app/runwindow.h"
#include "wveq/app/settings.h"
#include "wveq/model/commands.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"

// The start picture lives in the window library's resources, which a static library registers
// by hand.
static void initresources() { Q_INIT_RESOURCE(wveq); }

namespace wveq {

namespace {
// The temporary command file lives in a folder of this run that only its user can enter (removed
// with it), never under a fixed name in the shared temporary folder, where another user could
// have put a link or a file of his own under that name.
QTemporaryDir& runtempdir() {
  static QTemporaryDir d(QDir::tempPath() + QStringLiteral("/wveq-XXXXXX"));
  return d;
}
}  // namespace

void pinfonts(QApplication& app) {
  initresources();
  for (const char* f : {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                        "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
                        "/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf"})
    QFontDatabase::addApplicationFont(QString::fromLatin1(f));
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPointSize(9);
  app.setFont(font);
}

void setupfrontend(const QString& exe) {
  resetall();
  auto s = opensettings();
  loadsettings(*s);
  findprograms(exe.toStdString(), gui.last_workdir, QDir::homePath().toStdString());
  // Without such a folder the working folder takes it, where the console programs write too.
  paths.tempcmdpath = runtempdir().isValid() ? runtempdir().filePath(QStringLiteral("wveqtemp.veq")).toStdString()
                                             : std::string("wveqtemp.veq");
  setdefaults();
  installwindowrunner();
  setmsgsink([](const std::string& text) {
    QMessageBox::information(QApplication::focusWidget(), QString::fromLatin1(kMsgCaption), QString::fromStdString(text));
  });
}

}  // namespace wveq
