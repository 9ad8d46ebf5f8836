// wveq [file]: the front end, with an MDM file or a command file to open.
#include <QApplication>
#include <QStringList>

#include "wveq/app/appsetup.h"
#include "wveq/app/mainwindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  wveq::pinfonts(app);
  wveq::setupfrontend(QCoreApplication::applicationFilePath());
  wveq::MainWindow w;
  w.show();
  // The rest of the command line is one file name (it may hold blanks).
  const QStringList args = app.arguments().mid(1);
  if (!args.isEmpty()) w.startfile(args.join(QLatin1Char(' ')));
  return app.exec();
}
