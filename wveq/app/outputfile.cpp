#include "wveq/app/outputfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace wveq {

bool writeoutput(const QString& path, const std::function<bool(QIODevice&)>& write) {
  const QFileInfo target(path);
  if (target.isDir()) return false;
  if (target.exists() && !target.isFile()) {
    // A temporary renamed over a device would put a plain file in its place.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const bool ok = write(f) && f.flush() && f.error() == QFileDevice::NoError;
    f.close();
    return ok && f.error() == QFileDevice::NoError;
  }
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (!write(f)) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

}  // namespace wveq
