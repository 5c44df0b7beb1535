#include "uisheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "previewwnd.h"

namespace {

struct BoxDef {
  int id;
  const char* text;
};
constexpr BoxDef kBoxes[] = {
    {1169, "Preview"},
    {1154, "Invert Image"},
    {1153, "Mirror Image"},
    {1168, "Adjust Orientation"},
    {1155, "2-sided Original"},
};

}  // namespace

CPageMain* MainPage() { return g_sheet ? g_sheet->Main() : nullptr; }

CPageMain::CPageMain(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  paper_ = new QComboBox(this);
  for (const char* p : {"Letter", "Legal", "A4", "Trimming", "A5"}) paper_->addItem(p);
  layout->addWidget(paper_);
  rotation_ = new QComboBox(this);
  for (const char* r : {"0", "90", "180", "270", "Auto"}) rotation_->addItem(r);
  layout->addWidget(rotation_);
  for (const BoxDef& b : kBoxes) {
    auto* box = new QCheckBox(QString::fromLatin1(b.text), this);
    box->setProperty("controlId", b.id);
    layout->addWidget(box);
  }
  layout->addStretch();
}

QCheckBox* CPageMain::CheckBox(int controlId) const {
  for (QCheckBox* box : findChildren<QCheckBox*>())
    if (box->property("controlId").toInt() == controlId) return box;
  return nullptr;
}

bool CPageMain::IsChecked(int controlId) const {
  QCheckBox* box = CheckBox(controlId);
  return box && box->isChecked();
}

void CPageMain::SetCheck(int controlId, bool checked) {
  if (QCheckBox* box = CheckBox(controlId)) box->setChecked(checked);
}

void CPageMain::EnableControl(int controlId, bool enabled) {
  if (QCheckBox* box = CheckBox(controlId)) box->setEnabled(enabled);
}

void CPageMain::ResetFrameToDevice() {
  double across = 0, down = 0;
  if (Dispatch().GetIopManager()) GetScanAreaLimits(&across, &down);
  frameWidth = across / 25.4 * 200;
  frameHeight = down / 25.4 * 200;
}

void CPageMain::UpdateAreaFields(int) {}

void CPageMain::GetAreaCorners(int* top, int* left, int* right, int* bottom) const {
  *top = areaCorners.top, *left = areaCorners.left;
  *right = areaCorners.right, *bottom = areaCorners.bottom;
}

std::string CPageMain::PaperText() const { return paper_->currentText().toStdString(); }
int CPageMain::PaperSelection() const { return paper_->currentIndex(); }
int CPageMain::RotationSelection() const { return rotation_->currentIndex(); }

void CPageMain::UpdateDeviceFrameSize() {
  ResetFrameToDevice();
  GetDeviceFrameSize();
}

void CPageMain::GetDeviceFrameSize() {
  if (frameWidth >= 1 && frameHeight >= 1) {
    Dispatch().areaWidth = static_cast<int>(frameWidth);
    Dispatch().areaHeight = static_cast<int>(frameHeight);
    Dispatch().areaWidthExact = frameWidth;
    Dispatch().areaHeightExact = frameHeight;
  }
}

void CPageMain::OnLock() {
  lockFlag = lockFlag ? 0 : 1;
  if (g_previewWnd) g_previewWnd->Tracker().SetAspectLock(lockFlag);
}

CuiSheet::CuiSheet(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget(this);
  main_ = new CPageMain(tabs_);
  tabs_->addTab(main_, QStringLiteral("Main"));
  layout->addWidget(tabs_);
}

void CuiSheet::OnPreviewImage(void* dib) {
  if (g_previewWnd) g_previewWnd->SetPreviewImage(dib, 0);
}
