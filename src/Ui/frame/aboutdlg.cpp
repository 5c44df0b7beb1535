/*
 * Builds the About box and rolls the credits when a sequence of Alt+letter keys is completed.
 * keyPressEvent turns such a key into a capital letter for OnSysChar, which advances the sequence
 * and starts PlayCredits at its end. The roll uses the picture label as its window and blocks the
 * thread until it is over. Closing the box queues a call to the main frame.
 */
#include "aboutdlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "mainframe.h"
#include "qfui/pictures.h"
#include "uiglobals.h"
#include "win32/clock.h"

namespace {

constexpr int kPictureBitmap = 180;
constexpr int kCreditsBitmap = 181;
constexpr DWORD kCreditStepMs = 25;

// Lives outside the dialog, so a sequence begun in one box goes on in the next.
int sequenceState = 0;

}  // namespace

int AboutSequenceState() { return sequenceState; }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CAboutDlg"));
  setWindowTitle(QStringLiteral("About Lumivue"));
  setFont(DialogFont());
  auto* layout = new QVBoxLayout(this);
  picture_ = new QLabel(this);
  picture_->setProperty("controlId", 1147);
  picture_->setPixmap(qfui::Picture(kPictureBitmap, palette()));
  picture_->setFixedSize(qfui::PictureSize(kPictureBitmap));
  layout->addWidget(picture_, 0, Qt::AlignHCenter);
  auto* title = new QLabel(QString::fromLatin1(UiString(57344)), this);
  layout->addWidget(title, 0, Qt::AlignHCenter);
  // The template's version line is a format without a placeholder: the
  // argument leaves it as it stands.
  auto* version = new QLabel(QStringLiteral("Version 1.0"), this);
  version->setProperty("controlId", 1137);
  layout->addWidget(version, 0, Qt::AlignHCenter);
  layout->addWidget(new QLabel(QStringLiteral("Copyright (C) Orvane Incorporation"), this), 0, Qt::AlignHCenter);
  layout->addWidget(new QLabel(QStringLiteral("All Rights Reserved"), this), 0, Qt::AlignHCenter);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setProperty("controlId", 1);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool CAboutDlg::OnSysChar(char key) {
  bool credits = false, consumed = false;
  sequenceState = AboutSequenceStep(sequenceState, key, &credits, &consumed);
  if (credits) PlayCredits();
  return consumed || credits;
}

void CAboutDlg::PlayCredits() {
  const QPixmap credits = qfui::Picture(kCreditsBitmap, palette());
  const int width = picture_->width(), height = picture_->height();
  // The last step still shows a full picture's height. Credits 500 high in a picture of 200 take
  // 300 steps, at least 7.5 seconds; credits no taller than the picture take none.
  const int rows = qfui::PictureSize(kCreditsBitmap).height() - height;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  creditRows_ = 0;
  // The roll holds the window thread on purpose, stepping on the layer's
  // tick count.
  for (int offset = 0; offset < rows; ++offset) {
    // QPixmap::copy counts device pixels, hence the scaling of each logical measure.
    picture_->setPixmap(credits.copy(0, offset * credits.devicePixelRatio(), width * credits.devicePixelRatio(),
                                     height * credits.devicePixelRatio()));
    // Paints at once; update() would wait for the event loop, which this loop holds up.
    picture_->repaint();
    ++creditRows_;
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps round to 0.
    while (GetTickCount() - start < kCreditStepMs) {
    }
  }
  picture_->setPixmap(qfui::Picture(kPictureBitmap, palette()));
  picture_->update();
  QApplication::restoreOverrideCursor();
}

void CAboutDlg::keyPressEvent(QKeyEvent* event) {
  // Alt+letter is the system key of the box; a letter the sequence takes
  // goes no further.
  if ((event->modifiers() & Qt::AltModifier) && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z &&
      OnSysChar(char('A' + (event->key() - Qt::Key_A)))) {
    event->accept();
    return;
  }
  // Other keys, and letters the sequence leaves, keep their dialog meaning, such as Escape to
  // close.
  QDialog::keyPressEvent(event);
}

void CAboutDlg::done(int result) {
  QDialog::done(result);
  // The frame repaints the preview once the box is gone.
  if (CMainFrame* frame = g_mainFrame)
    QMetaObject::invokeMethod(frame, [] { if (g_mainFrame) g_mainFrame->OnAboutClosed(); }, Qt::QueuedConnection);
}
