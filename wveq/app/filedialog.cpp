#include "wveq/app/filedialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <unistd.h>

#include <cstdio>

#include "wveq/app/settings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

namespace wveq {

std::string qtfilters(int kind) {
  // The two "anything else" kinds are a description alone, any file.
  if (kind == 2004 || kind == 2005) return filterstring(kind) + " (*)";
  const auto parts = filterparts(kind);
  std::string out;
  for (size_t i = 0; i < parts.size(); i += 2) {
    std::string patterns = i + 1 < parts.size() ? parts[i + 1] : "*";
    QStringList both;
    for (const QString& p : QString::fromStdString(patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      both << p;
      if (p.toLower() != p) both << p.toLower();
    }
    if (!out.empty()) out += ";;";
    out += parts[i] + " (" + both.join(QLatin1Char(' ')).toStdString() + ")";
  }
  return out;
}

int openfiledlg(QWidget* owner, bool save, int kind, int slot, std::string& path) {
  QFileDialog d(owner, QString::fromStdString(filedialogtitle(kind, save, !paths.cmdpath.empty())),
                QString::fromStdString(paths.curdir), QString::fromStdString(qtfilters(kind)));
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const std::string ext = defaultextension(kind);
  if (!ext.empty()) d.setDefaultSuffix(QString::fromStdString(ext));
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return -2;
  const std::string chosen = d.selectedFiles().first().toStdString();
  // Saving: the folder must take the file. An existing file is left as it is until its writer
  // replaces it whole, so that a failed save never loses it; a new one made by this test goes
  // again, so that a save refused later (a check of what is saved) leaves no empty file behind.
  const bool existed = ::access(chosen.c_str(), F_OK) == 0;
  FILE* fp = std::fopen(chosen.c_str(), save ? "ab" : "rb");
  if (!fp) {
    if (save)
      showmsg("Unable to open " + chosen +
              " for writing. If this is a network drive, make sure you have write access, or save the .mdmt elsewhere.\n");
    return -1;
  }
  std::fclose(fp);
  if (save && !existed) std::remove(chosen.c_str());
  const int changed = takechosenfile(kind, slot, chosen);
  if (changed < 0) return -1;
  if (changed) {
    auto s = opensettings();
    saveworkdir(*s);
  }
  path = chosen;
  return 0;
}

void fillweightcombo(int level, QComboBox* box, int sel) {
  box->clear();
  box->insertItem(0, QStringLiteral("(none)"));
  box->setCurrentIndex(0);
  if (level >= 0 && level < kMaxLevels) {
    const LevelVarList& s = mdm.levels[static_cast<size_t>(level)];
    for (int i = 1; i < s.nnames; ++i) box->insertItem(i, QString::fromStdString(s.name(i)));
  }
  if (sel != 0) box->setCurrentIndex(sel);
}

}  // namespace wveq
