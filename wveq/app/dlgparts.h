// Small pieces the dialogs share: control names, combo boxes filled from a form's texts, the
// OK/Cancel row with its control ids, and the look of the fields that are only read.
#pragma once
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <algorithm>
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

// A field the user reads but cannot type in: drawn on the dialog's own colour, not the white of
// an edit field, so that it does not look editable.
inline QLineEdit* readonlyfield(QLineEdit* e) {
  e->setReadOnly(true);
  QPalette p = e->palette();
  p.setColor(QPalette::Base, p.color(QPalette::Window));
  e->setPalette(p);
  return e;
}

// Wide enough for the whole of its text (up to max pixels), shown from its start; a longer text
// is whole in the field's tip.
inline void fittext(QLineEdit* e, int max = 900) {
  const QFontMetrics fm(e->font());
  const int want = fm.horizontalAdvance(e->text()) + 2 * fm.averageCharWidth() + 12;
  e->setMinimumWidth(std::min(max, std::max(e->minimumWidth(), want)));
  e->setCursorPosition(0);
  e->setToolTip(e->text());
}

}  // namespace wveq::dlg
