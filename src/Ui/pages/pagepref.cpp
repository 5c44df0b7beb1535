/*
 * Builds two groups of controls in OnInitDialog and fills the check boxes from different places:
 * colour matching from a capability, text enhancement from a preference reached through the main
 * page. The click handlers find each box again by its id and write its state back to the same
 * place. The picture is drawn from the palette at creation and again on each palette change.
 */
#include "pagepref.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QEvent>
#include <QVBoxLayout>

#include "pagemain.h"
#include "qfui/pictures.h"
#include "uiglobals.h"

CPagePref::CPagePref(QWidget* parent) : CUiPropertyPage(QStringLiteral("Preferences"), parent) {}

int CPagePref::OnInitDialog() {
  auto* layout = new QVBoxLayout(this);
  auto* ocr = new QGroupBox(QStringLiteral("OCR"), this);
  auto* ocrLayout = new QVBoxLayout(ocr);
  auto* text = WithId(
      new QCheckBox(QStringLiteral("Use Text Enhanced instead of Black and White when scanning without displaying "
                                   "the main window."),
                    ocr),
      1049);
  ocrLayout->addWidget(text);
  layout->addWidget(ocr);
  // The colour-matching group exists but stays hidden.
  auto* colour = new QGroupBox(this);
  auto* colourLayout = new QVBoxLayout(colour);
  auto* match = WithId(new QCheckBox(QStringLiteral("Color Matching"), colour), 1058);
  auto* bitmap = WithId(new QLabel(colour), 1134);
  bitmap->setFixedSize(qfui::PictureSize(172));
  auto* profileLabel = new QLabel(QStringLiteral("Current Monitor Profile:"), colour);
  auto* profile = WithId(new QLabel(colour), 1144);
  auto* change = WithId(new QPushButton(QStringLiteral("Change &Monitor Profile..."), colour), 1142);
  for (QWidget* w : {static_cast<QWidget*>(match), static_cast<QWidget*>(bitmap), static_cast<QWidget*>(profileLabel),
                     static_cast<QWidget*>(profile), static_cast<QWidget*>(change)})
    colourLayout->addWidget(w);
  // Only the group is hidden; its children still exist and DlgItem still finds them, so the code
  // below can fill them as usual.
  colour->hide();
  layout->addWidget(colour);
  layout->addStretch();

  match->setChecked(CapGetU32(IOP_CAP_COLORMATCH, false) != 0);
  // Stays 0, and the box unchecked, when there is no main page to ask.
  unsigned long textEnhance = 0;
  if (CPageMain* page = MainPage()) page->ReadPreferenceDword("TextEnhance", &textEnhance, 0);
  text->setChecked(textEnhance != 0);
  CapSetU32(IOP_CAP_TEXTENHANCE, 0);
  LoadBitmaps();
  AddToolTipRequests(text);

  // The handlers hang on clicked, which setChecked does not emit, so filling in the boxes writes
  // nothing back.
  QObject::connect(match, &QCheckBox::clicked, this, [this] { OnColorMatching(); });
  QObject::connect(text, &QCheckBox::clicked, this, [this] { OnTextEnhance(); });
  QObject::connect(change, &QPushButton::clicked, this, [this] { OnChangeMonitorProfile(); });
  return 1;
}

void CPagePref::LoadBitmaps() {
  auto* label = qobject_cast<QLabel*>(DlgItem(this, 1134));
  // A palette change can arrive before Create has made the label; there is nothing to draw on
  // then.
  if (!HasWindow() || !label) return;
  // In the page's colours: on a colour change the page hears of it before its controls.
  label->setProperty("bitmapId", 172);
  label->setPixmap(qfui::Picture(172, palette()));
}

void CPagePref::changeEvent(QEvent* e) {
  CUiPropertyPage::changeEvent(e);
  if (e->type() == QEvent::PaletteChange) LoadBitmaps();
}

void CPagePref::OnColorMatching() { CapSetU32(IOP_CAP_COLORMATCH, IsDlgButtonChecked(this, 1058) ? 1 : 0); }

void CPagePref::OnTextEnhance() {
  if (CPageMain* page = MainPage()) page->WritePreferenceDword("TextEnhance", IsDlgButtonChecked(this, 1049) ? 1 : 0);
}

void CPagePref::OnChangeMonitorProfile() {
  if (QWidget* button = DlgItem(this, 1142)) button->setFocus();
}
