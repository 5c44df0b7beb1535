#include "pagetone.h"

CPageTone::CPageTone(QWidget* parent) : CUiPropertyPage(QStringLiteral("Image Adjustment"), parent) {}
CPageTone::~CPageTone() = default;
void CPageTone::ResetToneCurves() {}
void CPageTone::LoadBitmaps() {}
void CPageTone::SetPickButton(int, int) {}
void CPageTone::InvalidateGraph() {}
void CPageTone::SetShadowFromPick(int) {}
void CPageTone::SetMidtoneFromPick(int) {}
void CPageTone::SetHighlightFromPick(int) {}
uint32_t CPageTone::TableCapability(int channel) {
  static constexpr uint32_t kCaps[4] = {0x83E9, 0x83F4, 0x83F5, 0x83F6};
  return kCaps[channel & 3];
}
int CPageTone::OnInitDialog() { return 1; }
