// The main window of a window test: a fresh front end with its settings in a file of the test's
// own, messages recorded, the window shown at a given size; everything reset afterwards.
#pragma once
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <memory>
#include <string>
#include <vector>

#include "wveq/app/appsetup.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/settings.h"
#include "wveq/model/document.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"

namespace wveqtest {

inline void screenshot(QWidget* w, const QString& name) {
  QDir().mkpath(QStringLiteral(VEQ_SCREENSHOTS));
  w->grab().save(QStringLiteral(VEQ_SCREENSHOTS "/%1.png").arg(name));
}

class WindowTest : public testing::Test {
 protected:
  void openwindow(int width, int height) {
    using namespace wveq;
    setsettingsfile(QStringLiteral("wveq.ini"));
    setupfrontend(QStringLiteral(VEQ_BIN_DIR "/wveq"));
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
    w = std::make_unique<MainWindow>();
    w->resize(width, height);
    w->show();
  }
  void TearDown() override {
    using namespace wveq;
    docstate.savestate = 0;  // nothing to ask when the window goes
    w.reset();
    setmsgsink(nullptr);
    resetall();
    QFile::remove(QStringLiteral("wveq.ini"));
    setsettingsfile(QString());
  }
  std::unique_ptr<wveq::MainWindow> w;
  std::vector<std::string> msgs;
};

}  // namespace wveqtest
