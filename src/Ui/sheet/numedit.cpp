#include "numedit.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMetaObject>
#include <clocale>

CStepEdit::CStepEdit(QWidget* parent) : QLineEdit(parent) {}
CStepEdit::~CStepEdit() = default;

bool CStepEdit::OnKeyDown(int key, bool shift) {
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      // Posted, so the move happens after the key's own handling.
      QMetaObject::invokeMethod(
          this, [this, back = shift || key == Qt::Key_Backtab] { focusNextPrevChild(!back); },
          Qt::QueuedConnection);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The owner checks the value as if the focus had left; the caret stays.
      QMetaObject::invokeMethod(this, [this] { emit killFocus(); }, Qt::QueuedConnection);
      return true;
    case Qt::Key_Escape:
      for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
          QMetaObject::invokeMethod(dialog, [dialog] { dialog->reject(); }, Qt::QueuedConnection);
          break;
        }
      return true;
    default:
      return false;
  }
}

bool CStepEdit::OnChar(int ch) { return ch != '\r' && ch != '\t'; }

bool CStepEdit::event(QEvent* e) {
  // Tab belongs to the field, not to the window's focus chain.
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      keyPressEvent(k);
      return true;
    }
  }
  return QLineEdit::event(e);
}

void CStepEdit::keyPressEvent(QKeyEvent* e) {
  if (OnKeyDown(e->key(), e->modifiers() & Qt::ShiftModifier)) return;
  // Copy, cut, paste and undo arrive as control characters and go through
  // the filter like typed ones; Delete and the arrows make no character.
  const QString text = e->text();
  const int key = e->key();
  int ch = -1;
  if ((e->modifiers() & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
    ch = key - Qt::Key_A + 1;
  else if (text.size() == 1 && text.at(0).unicode() != 127)
    ch = text.at(0).unicode();
  if (ch >= 0 && !OnChar(ch)) return;
  QLineEdit::keyPressEvent(e);
}

void CStepEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  emit killFocus();
}

CNumEdit::CNumEdit(QWidget* parent) : CStepEdit(parent) {
  const lconv* conv = std::localeconv();
  if (conv && conv->decimal_point && conv->decimal_point[0]) m_szDecimal[0] = conv->decimal_point[0];
}

bool CNumEdit::OnChar(int ch) {
  const bool digit = ch >= '0' && ch <= '9';
  const bool separator = m_bAllowDecimal && ch >= 1 && ch <= 255 &&
                         ch == static_cast<unsigned char>(m_szDecimal[0]);
  const bool minus = m_bAllowMinus && ch == '-';
  if (!(digit || ch == 8 || separator || minus)) return false;
  return CStepEdit::OnChar(ch);
}

CNumComboBox::CNumComboBox(QWidget* parent) : QComboBox(parent) {}

bool CNumComboBox::AttachEdit() {
  if (!isEditable()) return false;
  if (!edit_) {
    edit_ = new CNumEdit(this);
    setLineEdit(edit_);
  }
  return true;
}
