/*
 * Finds a page's controls by the number stored on them, so callers need no member pointers. The
 * typed helpers and the check, show and enable helpers go through DlgItem, and a missing id or
 * wrong type ends as null, false or no action. Create separates building a page object from making
 * its controls.
 */
#include "pagebase.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <map>

QWidget* DlgItem(const QWidget* parent, int id) {
  if (!parent) return nullptr;
  for (QWidget* w : parent->findChildren<QWidget*>()) {
    // An untagged widget gives an invalid variant, whose toInt() is 0; without the isValid test it
    // would match id 0.
    const QVariant v = w->property("controlId");
    if (v.isValid() && v.toInt() == id) return w;
  }
  return nullptr;
}

QAbstractButton* DlgButton(const QWidget* parent, int id) {
  return qobject_cast<QAbstractButton*>(DlgItem(parent, id));
}
QComboBox* DlgCombo(const QWidget* parent, int id) {
  return qobject_cast<QComboBox*>(DlgItem(parent, id));
}
QLineEdit* DlgEdit(const QWidget* parent, int id) {
  return qobject_cast<QLineEdit*>(DlgItem(parent, id));
}
QSlider* DlgSlider(const QWidget* parent, int id) {
  return qobject_cast<QSlider*>(DlgItem(parent, id));
}

bool IsDlgButtonChecked(const QWidget* parent, int id) {
  QAbstractButton* b = DlgButton(parent, id);
  return b && b->isChecked();
}

void CheckDlgButton(const QWidget* parent, int id, bool checked) {
  if (QAbstractButton* b = DlgButton(parent, id)) b->setChecked(checked);
}

void ShowDlgItem(const QWidget* parent, int id, bool shown) {
  if (QWidget* w = DlgItem(parent, id)) w->setVisible(shown);
}

void EnableDlgItem(const QWidget* parent, int id, bool enabled) {
  if (QWidget* w = DlgItem(parent, id)) w->setEnabled(enabled);
}

CUiPropertyPage::CUiPropertyPage(const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {}

int CUiPropertyPage::Create() {
  if (created_) return 1;
  // Set before OnInitDialog so that HasWindow() is already true inside it; CPagePref::LoadBitmaps,
  // called from there, depends on this.
  created_ = true;
  return OnInitDialog();
}
