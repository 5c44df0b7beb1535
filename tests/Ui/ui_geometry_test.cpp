#include <gtest/gtest.h>

#include <cmath>

#include "croptracker.h"
#include "mainframe.h"
#include "previewwnd.h"
#include "rulerwnd.h"
#include "temp_folder.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "win32/registry.h"

namespace {

// ---- option store -------------------------------------------------------

TEST(OptionStore, RoundTripAndDefaults) {
  qftest::TempRegistry registry;
  unsigned long value = 7;
  ReadOption("Units", &value, 2, 1);  // no key at all
  EXPECT_EQ(value, 2u);
  WriteOption("Units", 1);
  ReadOption("Units", &value, 2, 1);
  EXPECT_EQ(value, 1u);
  ReadOption("Rulers", &value, 5, 1);  // key there, value missing
  EXPECT_EQ(value, 5u);
  ReadOption("Units", &value, 9, 0);  // installation values are another hive
  EXPECT_EQ(value, 9u);
  // The value lands as a REG_DWORD under the device key.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, OptionKeyPath().c_str(), 0, KEY_READ, &key), 0);
  DWORD type = 0, data = 0, size = sizeof(data);
  ASSERT_EQ(RegQueryValueExA(key, "Units", nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size), 0);
  RegCloseKey(key);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(data, 1u);
  EXPECT_NE(OptionKeyPath().find("Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF\\"),
            std::string::npos);
}

TEST(OptionStore, DeviceOptionKeepsDefaultByteWhenMissing) {
  qftest::TempRegistry registry;
  unsigned char out[255] = {};
  const unsigned char def[] = "Z";
  ReadDeviceOption("Revision", out, def, "OrvaneLumivueQF");
  EXPECT_EQ(out[0], 'Z');
}

TEST(FrameGeometry, PositionAndFixedSizes) {
  const QSize screen(1024, 768);
  EXPECT_EQ(FramePosition(1024, 10, screen), QPoint(0, 0));
  EXPECT_EQ(FramePosition(100, 5000, screen), QPoint(0, 0));
  EXPECT_EQ(FramePosition(100, 50, screen), QPoint(100, 50));
  EXPECT_EQ(FrameTrackSize(96, 0), QSize(640, 480));
  EXPECT_EQ(FrameTrackSize(96, 1), QSize(640, 576));
  EXPECT_EQ(FrameTrackSize(120, 0), QSize(700, 585));
  EXPECT_EQ(FrameTrackSize(100, 1), QSize(700, 681));
}

TEST(ScanAreaGeometry, PaperDefaultsAndCropInMillimetres) {
  qftest::TempRegistry registry;
  TestApp();
  FakeManager manager;
  Dispatch().SetIopManager(&manager);
  manager.u32[IOP_CAP_PAPERINDEX] = 1;  // no paper.ini here: the A4 defaults
  manager.doubles[IOP_ICAP_PHYSICALWIDTH] = 300;
  manager.doubles[IOP_ICAP_PHYSICALHEIGHT] = 250;
  double w = 0, h = 0;
  GetPaperSizeMM(&w, &h);
  EXPECT_NEAR(w, 209.804, 1e-6);
  EXPECT_NEAR(h, 296.926, 1e-6);
  double across = 0, down = 0;
  GetScanAreaLimits(&across, &down);  // clamped to the device
  EXPECT_NEAR(across, 209.804, 1e-6);
  EXPECT_NEAR(down, 250, 1e-6);
  EXPECT_NEAR(manager.frames[IOP_ICAP_FRAMES].bottom, 250, 1e-6);
  EXPECT_NEAR(manager.frames[IOP_CAP_DEVICEFRAME].right, 209.804, 1e-6);
  // A quarter turn with the feeder on exchanges the two.
  manager.u32[IOP_CAP_AUTOFEED] = 1;
  manager.u32[IOP_ICAP_ORIENTATION] = 1;
  GetScanAreaLimits(&across, &down);
  EXPECT_NEAR(across, 250, 1e-6);
  S_IopRect<double> crop{};
  GetCropAreaMM(&crop);  // no sheet: no crop area, the whole limits
  EXPECT_EQ(crop.left, 0);
  EXPECT_NEAR(crop.right, 250, 1e-6);
  EXPECT_NEAR(crop.bottom, 209.804, 1e-6);
}

TEST(ToolTips, TipAfterTheNewlineStatusBefore) {
  std::string tip, status;
  EXPECT_FALSE(GetToolTipText(0, &tip, &status));
  EXPECT_TRUE(GetToolTipText(61218, &tip, &status));
  EXPECT_EQ(status, "Memory for this scan requires more than the memory available in device.");
  EXPECT_EQ(tip, "Change settings to make scanning memory smaller.");
  EXPECT_TRUE(GetToolTipText(12345, &tip, &status));
  EXPECT_TRUE(tip.empty());
  EXPECT_TRUE(status.empty());
}

// ---- rulers -------------------------------------------------------------

bool HasLength(const std::vector<RulerTick>& ticks, int length) {
  for (const RulerTick& t : ticks)
    if (t.length == length) return true;
  return false;
}

std::vector<int> Labels(const std::vector<RulerTick>& ticks) {
  std::vector<int> labels;
  for (const RulerTick& t : ticks)
    if (t.label >= 0) labels.push_back(t.label);
  return labels;
}

TEST(Rulers, InchTicksFollowTheStep) {
  RulerScale s;
  s.unit = 0;
  s.pixelsPerInch = 75;
  auto ticks = ComputeRulerTicks(s, 300);
  EXPECT_TRUE(HasLength(ticks, 3));   // eighths: step 4.69 > 3
  EXPECT_FALSE(HasLength(ticks, 2));  // sixteenths need a step above 5
  EXPECT_EQ(ticks.front().label, -1);  // the first tick carries no label
  EXPECT_EQ(Labels(ticks), (std::vector<int>{1, 2, 3, 4}));
  s.zoom = 2.0;
  EXPECT_TRUE(HasLength(ComputeRulerTicks(s, 300), 2));
}

TEST(Rulers, VerticalCentimetreMultiplier) {
  const struct {
    double cm;
    int g;
  } cases[] = {{30, 2}, {20, 2}, {12, 0}, {8, 0}};
  for (const auto& c : cases) {
    RulerScale s;
    s.vertical = 1;
    s.unit = 1;
    s.pixelsPerInch = 75;
    const double step = 75 / 10.0 / 2.54;
    g_rulerLabelMultiplier = 99;
    ComputeRulerTicks(s, int(std::lround(c.cm * 10 * step)));
    EXPECT_EQ(g_rulerLabelMultiplier, c.g) << c.cm;
  }
  // The horizontal ruler uses what the vertical one left.
  RulerScale h;
  h.unit = 1;
  h.pixelsPerInch = 75;
  g_rulerLabelMultiplier = 2;
  EXPECT_EQ(Labels(ComputeRulerTicks(h, 300)), (std::vector<int>{2, 4, 6, 8, 10}));
}

TEST(Rulers, QuarterTicksMoveHalfAStepWhenCrowded) {
  RulerScale s;
  s.unit = 1;
  s.pixelsPerInch = 50;  // a millimetre is 1.97 pixels
  g_rulerLabelMultiplier = 0;
  const double step = 50 / 10.0 / 2.54;
  auto ticks = ComputeRulerTicks(s, 100);
  bool found = false;
  for (const RulerTick& t : ticks)
    if (std::abs(t.pos - 2.5 * step) < 1e-9) found = true;
  EXPECT_TRUE(found);
}

TEST(Rulers, PixelLabelsByResolution) {
  RulerScale s;
  s.unit = 2;
  s.pixelsPerInch = 75;
  g_rulerLabelMultiplier = 0;
  s.resolution = 300;
  auto labels = Labels(ComputeRulerTicks(s, 300));
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels[0], 300);
  s.resolution = 96;
  labels = Labels(ComputeRulerTicks(s, 300));
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels[0], 100);
  EXPECT_EQ(labels[1], 200);
}

// The labels a painted ruler shows.
std::vector<int> PaintedLabels(CRulerWnd& ruler) {
  ruler.grab();
  std::vector<int> labels;
  for (const QVariant& v : ruler.property("labels").toList()) labels.push_back(int(v.toPointF().y()));
  return labels;
}

TEST(Rulers, LabelsTheEdgeWouldCutAreLeftOut) {
  TestApp();
  // Horizontal, 1 cm = 29.5 pixels: the 10 cm tick lies 5 pixels beyond a
  // ruler of 290 pixels, its label's digits still inside; the 9 cm label fits.
  CRulerWnd h;
  h.scale.unit = 1;
  h.scale.pixelsPerInch = 75;
  h.resize(290, 24);
  g_rulerLabelMultiplier = 0;
  EXPECT_EQ(PaintedLabels(h), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Labels(ComputeRulerTicks(h.scale, 290)).back(), 10) << "the tick is computed, only its label goes";
  // Vertical, in pixels at 96 dpi: labels sit above their ticks, every 100
  // pixels (75 screen pixels); the 400 tick lies 5 pixels past the end.
  CRulerWnd v;
  v.scale.vertical = 1;
  v.scale.unit = 2;
  v.scale.resolution = 96;
  v.scale.pixelsPerInch = 72;
  v.resize(24, 295);
  EXPECT_EQ(PaintedLabels(v), (std::vector<int>{100, 200, 300}));
  // Scrolled: a label above the top edge is cut, so it is left out too.
  v.scale.origin = 70;
  EXPECT_EQ(PaintedLabels(v), (std::vector<int>{200, 300, 400}));
}

// The cells of the labels a painted ruler shows.
std::vector<QRect> PaintedCells(CRulerWnd& ruler) {
  ruler.grab();
  std::vector<QRect> cells;
  for (const QVariant& v : ruler.property("labelCells").toList()) cells.push_back(v.toRect());
  return cells;
}

TEST(Rulers, AWholeLabelStaysWhenItsTickLiesPastTheEnd) {
  TestApp();
  // Horizontal, 1 cm = 29.53 pixels: the 9 cm tick at 265 lies just past a
  // ruler of 264 pixels; its label, left of the tick, is whole.
  CRulerWnd h;
  h.scale.unit = 1;
  h.scale.pixelsPerInch = 75;
  h.resize(264, 24);
  g_rulerLabelMultiplier = 0;
  EXPECT_EQ(PaintedLabels(h), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Vertical, in pixels at 96 dpi (75 screen pixels per 100): the 300 tick
  // at 225 is the first row past a ruler of 225; its label above it is whole.
  CRulerWnd v;
  v.scale.vertical = 1;
  v.scale.unit = 2;
  v.scale.resolution = 96;
  v.scale.pixelsPerInch = 72;
  v.resize(24, 225);
  EXPECT_EQ(PaintedLabels(v), (std::vector<int>{100, 200, 300}));
  v.resize(24, 224);
  EXPECT_EQ(PaintedLabels(v), (std::vector<int>{100, 200})) << "one row shorter cuts the 300";
}

TEST(Rulers, LabelsSitLeftOfOrAboveTheirTicks) {
  TestApp();
  CRulerWnd h;
  h.scale.unit = 0;
  h.scale.pixelsPerInch = 75;
  h.resize(400, 24);
  g_rulerLabelMultiplier = 0;
  const std::vector<QRect> across = PaintedCells(h);
  ASSERT_EQ(across.size(), 5u);  // 1 to 5 inches
  for (size_t n = 0; n < across.size(); ++n) {
    EXPECT_EQ(across[n].top(), 0);
    EXPECT_EQ(across[n].right() + 1, int(75.0 * double(n + 1)) - 2) << n + 1 << " in";
  }
  CRulerWnd v;
  v.scale.vertical = 1;
  v.scale.unit = 0;
  v.scale.pixelsPerInch = 75;
  v.resize(24, 400);
  const std::vector<QRect> down = PaintedCells(v);
  ASSERT_EQ(down.size(), 5u);
  for (size_t n = 0; n < down.size(); ++n) {
    EXPECT_EQ(down[n].left(), 1);
    // The cell's top at the tick less the text height: its bottom row is the one above the tick.
    EXPECT_EQ(down[n].top(), int(75.0 * double(n + 1) - down[n].height())) << n + 1 << " in";
    EXPECT_EQ(down[n].bottom() + 1, int(75.0 * double(n + 1))) << n + 1 << " in";
  }
}

// ---- cropping frame -----------------------------------------------------

TEST(CropFrame, MovingAgainstAnEdgeKeepsTheSize) {
  const UiRect bounds{0, 0, 400, 600};
  UiRect r = AdjustTrackedRect(8, {350, 100, 450, 200}, bounds, 0);
  EXPECT_EQ(r, (UiRect{300, 100, 400, 200}));
  r = AdjustTrackedRect(8, {-20, -30, 80, 70}, bounds, 0);
  EXPECT_EQ(r, (UiRect{0, 0, 100, 100}));
}

TEST(CropFrame, AspectLockKeepsTheRatioInsideTheImage) {
  const UiRect bounds{0, 0, 400, 600};
  // The right-hand edge: the height follows the width.
  UiRect r = AdjustTrackedRect(5, {0, 0, 200, 50}, bounds, 2.0);
  EXPECT_EQ(r, (UiRect{0, 0, 200, 100}));
  // Too far down: the bottom stops at the image and the width follows.
  r = AdjustTrackedRect(5, {0, 500, 300, 560}, bounds, 1.0);
  EXPECT_EQ(r, (UiRect{0, 500, 100, 600}));
  // A corner beyond the right edge stays inside.
  r = AdjustTrackedRect(2, {100, 100, 900, 400}, bounds, 2.0);
  EXPECT_LE(r.right, 400);
  EXPECT_EQ(r.Width(), 300);
  EXPECT_EQ(r.Height(), 150);
  // Free aspect only clamps.
  EXPECT_EQ(AdjustTrackedRect(2, {-5, 10, 500, 700}, bounds, 0), (UiRect{0, 10, 400, 600}));
}

TEST(CropFrame, SmallRubberBandGrowsToTheMinimum) {
  const UiRect visible{0, 0, 850, 1150};
  EXPECT_EQ(GrowRubberBand({100, 100, 110, 110}, visible, true, true, 0),
            (UiRect{100, 100, 164, 164}));
  EXPECT_EQ(GrowRubberBand({100, 100, 110, 110}, visible, false, false, 0),
            (UiRect{46, 46, 110, 110}));
  EXPECT_EQ(GrowRubberBand({5, 5, 15, 15}, visible, false, false, 0), (UiRect{0, 0, 64, 64}));
  EXPECT_EQ(GrowRubberBand({840, 1140, 845, 1145}, visible, true, true, 0),
            (UiRect{786, 1086, 850, 1150}));
}

TEST(CropFrame, RotationsAndMirrorOfTheCropArea) {
  TestApp();
  qftest::TempRegistry registry;
  CPreviewWnd preview;
  preview.resize(200, 300);
  auto dib = MakeDib(1000, 1400);
  preview.SetPreviewImage(dib.data(), 0);
  preview.SetCropArea(100, 50, 300, 150);
  preview.RotateCropAreaLeft();
  EXPECT_EQ(preview.CropArea(), (UiRect{50, 700, 150, 900}));
  preview.SetCropArea(100, 50, 300, 150);
  preview.MirrorCropArea();
  EXPECT_EQ(preview.CropArea(), (UiRect{700, 50, 900, 150}));
  preview.SetCropArea(100, 50, 300, 150);
  preview.RotateCropAreaRight();
  EXPECT_EQ(preview.CropArea(), (UiRect{1250, 100, 1350, 300}));
  // No bitmap: nothing changes.
  preview.SetPreviewImage(nullptr, 1);
  preview.SetCropArea(100, 50, 300, 150);
  preview.MirrorCropArea();
  EXPECT_EQ(preview.CropArea(), (UiRect{100, 50, 300, 150}));
}

TEST(CropFrame, ClickBesideTheFrameRemovesIt) {
  TestApp();
  qftest::TempRegistry registry;
  CPreviewWnd preview;
  preview.resize(425, 575);
  preview.show();
  auto dib = MakeDib(850, 1150);
  preview.SetPreviewImage(dib.data(), 0);
  ASSERT_DOUBLE_EQ(preview.FitScale(), 0.5);
  Dispatch().pointerMode = kModeCrop;
  // A small rubber band from left to right becomes 64 x 64 preview pixels.
  preview.LeftDown({10, 10});
  preview.MouseMoveTo({15, 15}, true);
  preview.LeftUp({15, 15});
  EXPECT_EQ(preview.CropArea(), (UiRect{20, 20, 84, 84}));
  // A click elsewhere without dragging removes it.
  preview.LeftDown({300, 400});
  preview.LeftUp({300, 400});
  EXPECT_TRUE(preview.CropArea().IsNull());
}

TEST(CropFrame, TrackedFrameKeepsTheMinimum) {
  const UiRect visible{0, 0, 850, 1150};
  const UiRect previous{100, 100, 300, 300};
  // The right edge dragged left past the minimum: the left edge stays.
  EXPECT_EQ(ApplyTrackedMinimum({100, 100, 120, 300}, previous, visible, 0),
            (UiRect{100, 100, 164, 300}));
  // The left edge dragged right: the right edge stays.
  EXPECT_EQ(ApplyTrackedMinimum({280, 100, 300, 300}, previous, visible, 0),
            (UiRect{236, 100, 300, 300}));
  // The top edge dragged down: the bottom edge stays.
  EXPECT_EQ(ApplyTrackedMinimum({100, 290, 300, 300}, previous, visible, 0),
            (UiRect{100, 236, 300, 300}));
  // Against the right-hand side the frame sits two pixels inside it.
  EXPECT_EQ(ApplyTrackedMinimum({840, 100, 850, 300}, {840, 100, 860, 300}, visible, 0),
            (UiRect{784, 100, 848, 300}));
}

TEST(CropFrame, DraggingTheFrameStopsAtTheEdge) {
  TestApp();
  qftest::TempRegistry registry;
  CPreviewWnd preview;
  preview.resize(425, 575);
  preview.show();
  auto dib = MakeDib(850, 1150);
  preview.SetPreviewImage(dib.data(), 0);
  Dispatch().pointerMode = kModeCrop;
  preview.LeftDown({100, 100});
  preview.MouseMoveTo({200, 200}, true);
  preview.LeftUp({200, 200});
  ASSERT_EQ(preview.CropArea(), (UiRect{200, 200, 400, 400}));
  // Grab the middle and throw it far to the right: the size stays.
  preview.LeftDown({150, 150});
  preview.MouseMoveTo({1000, 150}, true);
  preview.LeftUp({1000, 150});
  EXPECT_EQ(preview.CropArea(), (UiRect{650, 200, 850, 400}));
  EXPECT_EQ(preview.LockRect(), preview.CropArea());
  // The bottom-right corner handle resizes.
  preview.LeftDown({423, 198});
  preview.MouseMoveTo({423, 248}, true);
  preview.LeftUp({423, 248});
  EXPECT_EQ(preview.CropArea().bottom, 500);
  EXPECT_EQ(preview.CropArea().top, 200);
}

// ---- preview window -----------------------------------------------------

TEST(PreviewWindow, ZoomSteps) {
  const double in[][2] = {{1.0, 1.5}, {1.5, 2.0}, {2.0, 3.0}, {3.0, 4.0}, {4.0, 4.0}, {2.5, 4.0}};
  for (const auto& c : in) EXPECT_EQ(ZoomInStep(c[0]), c[1]) << c[0];
  const double out[][2] = {{4.0, 3.0}, {3.0, 2.0}, {2.0, 1.5}, {1.5, 1.0}, {1.0, 1.0}, {2.5, 1.0}};
  for (const auto& c : out) EXPECT_EQ(ZoomOutStep(c[0]), c[1]) << c[0];
}

TEST(PreviewWindow, KeepsTheImageAspect) {
  // Wide offer: the width shrinks and the window moves right by half.
  EXPECT_EQ(FitToAspect(QRect(0, 0, 400, 300), 850, 1150), QRect(89, 0, 221, 300));
  // Tall offer: the height shrinks.
  EXPECT_EQ(FitToAspect(QRect(10, 10, 200, 600), 1000, 500), QRect(10, 260, 200, 100));
}

TEST(PreviewWindow, ConversionsFollowZoomFitAndScroll) {
  TestApp();
  qftest::TempRegistry registry;
  CPreviewWnd preview;
  auto dib = MakeDib(800, 1000);
  preview.SetPreviewImage(dib.data(), 0);
  preview.resize(400, 500);  // fit scale 0.5
  preview.show();
  EXPECT_DOUBLE_EQ(preview.FitScale(), 0.5);
  EXPECT_EQ(preview.ImageToClient(QPoint(100, 200)), QPoint(50, 100));
  EXPECT_EQ(preview.ClientToImage(QPoint(50, 100)), QPoint(100, 200));
  preview.SetZoom(2.0);
  // The bars take their room: the total is twice the client they leave.
  const int bar = preview.BarExtent();
  EXPECT_EQ(preview.TotalWidth(), 2 * (400 - bar));
  EXPECT_EQ(preview.TotalHeight(), 2 * (500 - bar));
  preview.ScrollToPosition(100, 5000);  // clamped to the scroll limit
  EXPECT_EQ(preview.ScrollX(), 100);
  EXPECT_EQ(preview.ScrollY(), 500 - bar);
  const double fit = (500.0 - bar) / 1000;
  EXPECT_EQ(preview.ImageToClient(QPoint(100, 200)),
            QPoint(int(100 * 2 * fit + 0.5) - 100, int(200 * 2 * fit + 0.5) - (500 - bar)));
  EXPECT_EQ(preview.ClientToImage(QPoint(0, 0)), QPoint(int(100 / 2 / fit + 0.5), int((500 - bar) / 2 / fit + 0.5)));
  EXPECT_EQ(preview.ClientToImage(QPoint(5000, 5000)), QPoint(800, 1000));  // clamped
}

TEST(PreviewWindow, ZoomToolClicksAndRulerZoom) {
  TestApp();
  qftest::TempRegistry registry;
  QWidget parent;
  CPreviewWnd* preview = new CPreviewWnd(&parent);
  preview->setGeometry(30, 30, 200, 300);
  preview->CreateRulers();
  auto dib = MakeDib(400, 600);
  preview->SetPreviewImage(dib.data(), 0);
  Dispatch().pointerMode = kModeZoom;
  for (double z : {1.5, 2.0, 3.0, 4.0, 4.0}) {
    preview->LeftDown({100, 150});
    EXPECT_EQ(preview->Zoom(), z);
  }
  EXPECT_EQ(preview->HRuler()->scale.zoom, 4.0);
  EXPECT_EQ(preview->HRuler()->scale.origin, preview->ScrollX());
  preview->RightDown({100, 150});
  EXPECT_EQ(preview->Zoom(), 3.0);
  EXPECT_EQ(preview->contextMenuFlag, 1);  // no frame to take the menu
  // Mode 6 hides the ruler markers.
  Dispatch().pointerMode = kModeNoCrop;
  preview->MouseMoveTo({50, 60}, false);
  EXPECT_EQ(preview->HRuler()->markerX, -1);
  EXPECT_EQ(preview->VRuler()->markerY, -1);
  // Rulers scale from the bitmap's resolution: 400 px at 100 dpi is 4 inches.
  EXPECT_NEAR(preview->HRuler()->scale.pixelsPerInch, 200 / 4.0, 0.1);
}

TEST(PreviewWindow, PointerFollowsTheModeTheFrameAndTheBusyState) {
  TestApp();
  struct Case {
    int mode;
    double zoom;
    int handle;
    bool busy;
    Qt::CursorShape shape;  // Qt::BitmapCursor: one of the suite's pictures
  };
  const Case cases[] = {
      {kModeCrop, 1.0, -1, false, Qt::CrossCursor},     {kModeCrop, 1.0, 0, false, Qt::SizeFDiagCursor},
      {kModeCrop, 1.0, 1, false, Qt::SizeBDiagCursor},  {kModeCrop, 1.0, 5, false, Qt::SizeHorCursor},
      {kModeCrop, 1.0, 6, false, Qt::SizeVerCursor},    {kModeCrop, 1.0, 8, false, Qt::SizeAllCursor},
      {kModeMove, 1.0, -1, false, Qt::BitmapCursor},    {kModeZoom, 1.0, -1, false, Qt::BitmapCursor},
      {kModeZoom, 4.0, -1, false, Qt::BitmapCursor},    {kModeWhitePick, 1.0, -1, false, Qt::BitmapCursor},
      {kModeBlackPick, 1.0, -1, false, Qt::BitmapCursor}, {kModeNoCrop, 1.0, -1, false, Qt::ArrowCursor},
      {kModeCrop, 1.0, 8, true, Qt::WaitCursor},        {kModeZoom, 2.0, -1, true, Qt::WaitCursor},
  };
  for (const Case& c : cases) {
    const QCursor cursor = PreviewCursor(c.mode, c.zoom, c.handle, c.busy);
    EXPECT_EQ(cursor.shape(), c.shape) << c.mode << " " << c.handle;
    if (c.shape == Qt::BitmapCursor) {
      EXPECT_FALSE(cursor.pixmap().isNull()) << c.mode;
    }
  }
  // Zoom in, zoom out and either way look different.
  const QImage in = PreviewCursor(kModeZoom, 1.0, -1, false).pixmap().toImage();
  EXPECT_NE(in, PreviewCursor(kModeZoom, 4.0, -1, false).pixmap().toImage());
  EXPECT_NE(in, PreviewCursor(kModeZoom, 2.0, -1, false).pixmap().toImage());
}

TEST(PreviewWindow, CropFrameDrawsItsHandlesInside) {
  TestApp();
  qftest::TempRegistry registry;
  CPreviewWnd preview;
  auto dib = MakeDib(400, 400);
  preview.SetPreviewImage(dib.data(), 0);
  preview.resize(400, 400);
  preview.SetLockRect(100, 100, 300, 200, 0);
  const QImage shot = preview.grab().toImage();
  // Solid handles at the corners and the middles of the edges, inside the frame.
  for (QPoint p : {QPoint(101, 101), QPoint(298, 101), QPoint(298, 198), QPoint(101, 198), QPoint(200, 101),
                   QPoint(298, 150)})
    EXPECT_EQ(qGray(shot.pixel(p)), 0) << p.x() << "," << p.y();
  EXPECT_NE(qGray(shot.pixel(150, 150)), 0);  // the inside stays the image
}

TEST(PreviewWindow, PickLuminanceAndPixelOffset) {
  EXPECT_EQ(CPreviewWnd::PickLuminance(qRgb(0, 0, 255)), 25);
  EXPECT_EQ(CPreviewWnd::PickLuminance(qRgb(255, 0, 0)), 153);
  DibHeader h{};
  h.biSize = 40;
  h.biBitCount = 24;
  EXPECT_EQ(DibPixelOffset(h), 40u);
  h.biBitCount = 8;
  EXPECT_EQ(DibPixelOffset(h), 40u + 1024);
  h.biClrUsed = 2;
  EXPECT_EQ(DibPixelOffset(h), 48u);
}

}  // namespace
