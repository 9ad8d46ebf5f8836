// Small pieces the graph definition and data-graph dialogs share: control names, combo boxes
// filled from a form's texts, and the OK/Cancel row with its control ids.
#pragma once
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLayout>
#include <QPushButton>
#include <string>
#include <vector>

namespace wveq::dlg {

inline QString ctl(int id) { return QStringLiteral("ctl_%1").arg(id); }

template <class W>
W* named(W* w, int id) {
  w->setObjectName(ctl(id));
  return w;
}

inline void fill(QComboBox* box, const std::vector<std::string>& items, int sel) {
  box->clear();
  for (const std::string& s : items) box->addItem(QString::fromStdString(s));
  box->setCurrentIndex(sel >= 0 && sel < box->count() ? sel : 0);
}

// OK (control okid) and Cancel (2) at the foot of lay.
inline void okcancel(QDialog* d, QLayout* lay, int okid) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  box->button(QDialogButtonBox::Ok)->setObjectName(ctl(okid));
  box->button(QDialogButtonBox::Cancel)->setObjectName(ctl(2));
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  lay->addWidget(box);
}

}  // namespace wveq::dlg
