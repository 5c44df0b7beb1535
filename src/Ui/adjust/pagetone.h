// The Image Adjustment page: brightness and contrast sliders over a square
// tone graph; every change sets the manager's tone table capabilities.
#pragma once

#include <array>
#include <cstdint>

#include "pagebase.h"

class CHistogramWnd;
class CCurveWnd;
class CLevelMarkersWnd;

class CPageTone : public CUiPropertyPage {
public:
  explicit CPageTone(QWidget* parent = nullptr);
  ~CPageTone() override;

  // After an image type change: master channel, manager defaults, all four tables set.
  void ResetToneCurves();
  void LoadBitmaps();
  void SetPickButton(int mode, int checked);
  void InvalidateGraph();
  void SetShadowFromPick(int level);
  void SetMidtoneFromPick(int level);
  void SetHighlightFromPick(int level);

  // Table capability of a channel (0 master, 1 red, 2 green, 3 blue).
  static uint32_t TableCapability(int channel);

  int currentTool = 0;
  int automatic = 0;
  int currentChannel = 0;
  int errorPending = 0;
  std::array<int, 4> brightness{};
  std::array<int, 4> contrast{};
  std::array<int, 4> gammaPosition{};
  std::array<std::array<unsigned char, 256>, 4> tables{};
  std::array<std::array<uint32_t, 256>, 4> histograms{};  // grey, red, green, blue
  uint32_t pixelCount = 0;
  std::array<unsigned char, 4> blackLevel{};
  std::array<unsigned char, 4> midLevel{};
  std::array<unsigned char, 4> whiteLevel{};

protected:
  int OnInitDialog() override;

private:
  CHistogramWnd* graph_ = nullptr;
  CCurveWnd* curve_ = nullptr;
  CLevelMarkersWnd* markers_ = nullptr;
};
