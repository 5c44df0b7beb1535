// The Image Adjustment page: brightness and contrast sliders over a square
// tone graph; every change sets the manager's tone table capabilities.
#pragma once

#include <array>
#include <cstdint>

#include "pagebase.h"
#include "tonefiles.h"

class CHistogramWnd;
class CCurveWnd;
class CLevelMarkersWnd;
class CNumEdit;
class QSlider;

// Black and white point of one channel's histogram for the automatic tool.
void AutoLevelsFromHistogram(const uint32_t* counts, uint32_t total, int* black, int* white);
// Gamma of a gamma slider position (900 is 1.0) and back.
double GammaFromPosition(int position);
int PositionFromGamma(double gamma);
// The image class whose pages get four tone channels.
constexpr uint32_t kFourChannelClass = 3;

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

  // Tools and their handlers.
  void SelectTool(int tool);
  void ApplyAllChannels();
  void RebuildTable(int channel);
  void SetTable(int channel);
  void OnChannelChange();
  void OnBrightnessContrastScroll();
  void OnGammaScroll(int action);
  void OnRestoreDefaults();
  void OnSpecialCurve(int entry);
  void OnKillFocusLevel(int editId);
  void OnKillFocusGamma();
  void OnPickButton(int buttonId);
  bool OnKillActive() override;
  // From the curve editor and the marker strip.
  void OnCurveEdited();
  void OnMarkersMoved(int black, int mid, int white);
  void OnMarkersReleased();
  // Tone files of the current tool (histogram points or curves).
  bool LoadToneFile(const std::string& path);
  bool SaveToneFile(const std::string& path);
  void OnLoad();
  void OnSave();
  // The automatic tool's tables from the histograms.
  void RunAutomatic();
  // Operations nothing in the library calls: the automatic tool switched
  // from outside, the current tool selected again (contrast/brightness in
  // place of the automatic tool for palette images), and the automatic
  // button shown only with a preview of a four-channel image.
  void SetAutomatic(int on);
  void ReselectTool();
  void UpdateAutomaticButton(bool previewExists);
  // Folder of the data source file, for the file dialogs.
  std::string ToneFileFolder() const;

  CHistogramWnd* Graph() const { return graph_; }
  CCurveWnd* Curve() const { return curve_; }
  CLevelMarkersWnd* Markers() const { return markers_; }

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
  void paintEvent(QPaintEvent*) override;

private:
  void BuildControls();
  void ShowPickError(int editId);
  // The levels of the marker edits 1067, 1073 and 1070.
  void SetLevelFromPick(int editId, int level);
  void StoreLevels(int channel, int black, int mid, int white);
  void UpdateChannelControls();
  void ShowLevels();
  void EndPickMode();
  // The manager's histograms of the preview image.
  void FetchHistogram();
  uint32_t ImageClass();

  int savedChannel_ = 0;
  int lastGammaAction_ = 0;
  CHistogramWnd* graph_ = nullptr;
  CCurveWnd* curve_ = nullptr;
  CLevelMarkersWnd* markers_ = nullptr;
};
