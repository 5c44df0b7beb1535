// The zoom tool's cursors follow the user's mouse setting: mirror images when
// the buttons are swapped, read once when the preview window is built.
#include <gtest/gtest.h>

#include <QPalette>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "previewwnd.h"
#include "qfui/pictures.h"
#include "temp_folder.h"
#include "ui_test_support.h"
#include "uiglobals.h"
#include "win32/registry.h"

namespace {

// Writes the mouse setting, or removes it.
void SetSwapSetting(std::optional<std::string> text, DWORD type = REG_SZ) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Mouse", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  if (text)
    ASSERT_EQ(RegSetValueExA(key, "SwapMouseButtons", 0, type, reinterpret_cast<const BYTE*>(text->c_str()),
                             DWORD(text->size() + 1)),
              ERROR_SUCCESS);
  else
    RegDeleteValueA(key, "SwapMouseButtons");
  RegCloseKey(key);
}

// Restores the pointer mode other tests expect.
class ZoomMode {
public:
  ZoomMode() : saved_(Dispatch().pointerMode) { Dispatch().pointerMode = kModeZoom; }
  ~ZoomMode() { Dispatch().pointerMode = saved_; }

private:
  int saved_;
};

bool SameCursor(const QCursor& a, const QCursor& b) {
  return a.shape() == b.shape() && a.hotSpot() == b.hotSpot() && a.pixmap().toImage() == b.pixmap().toImage();
}

TEST(PreviewCursor, ZoomCursorFollowsTheMouseSetting) {
  TestApp();
  qftest::TempRegistry registry;
  ZoomMode zoomMode;
  struct Setting {
    std::optional<std::string> value;
    int swapped;
  };
  const Setting settings[] = {
      {"Yes", 1}, {"yes", 1}, {"YES", 1}, {"No", 0}, {std::nullopt, 0}, {"", 0}, {"Yess", 0}, {"Yes, please", 0},
  };
  struct Zoom {
    double zoom;
    int cursor, swappedCursor;
  };
  const Zoom zooms[] = {{1.0, 147, 186}, {4.0, 148, 188}, {1.5, 184, 187}, {2.0, 184, 187}, {3.0, 184, 187}};
  for (const Setting& s : settings) {
    SetSwapSetting(s.value);
    CPreviewWnd preview;
    preview.resize(200, 200);
    const std::string label = s.value ? "\"" + *s.value + "\"" : "missing";
    EXPECT_EQ(preview.SwappedButtons(), s.swapped) << label;
    for (const Zoom& z : zooms) {
      const int id = s.swapped ? z.swappedCursor : z.cursor;
      EXPECT_EQ(ZoomCursorId(z.zoom, s.swapped != 0), id) << label << " " << z.zoom;
      preview.SetZoom(z.zoom);
      preview.UpdatePointerCursor({50, 50});
      EXPECT_TRUE(SameCursor(preview.cursor(), qfui::PictureCursor(id))) << label << " " << z.zoom;
    }
  }
}

TEST(PreviewCursor, SettingIsReadOnceAndOnlyAsText) {
  TestApp();
  qftest::TempRegistry registry;
  SetSwapSetting("Yes");
  CPreviewWnd swapped;
  SetSwapSetting("No");
  EXPECT_EQ(swapped.SwappedButtons(), 1);  // a later change waits for the next window
  CPreviewWnd plain;
  EXPECT_EQ(plain.SwappedButtons(), 0);
  // "Yes" stored as bytes of another type is no text setting.
  SetSwapSetting("Yes", REG_BINARY);
  EXPECT_EQ(ReadSwappedButtons(), 0);
  // A value without its terminator still reads.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Mouse", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegSetValueExA(key, "SwapMouseButtons", 0, REG_SZ, reinterpret_cast<const BYTE*>("yes"), 3);
  RegCloseKey(key);
  EXPECT_EQ(ReadSwappedButtons(), 1);
}

// Mirror of an image around its vertical middle line.
QImage Mirrored(const QImage& image) { return image.mirrored(true, false); }

int Difference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return INT_MAX;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                        std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    }
  return worst;
}

TEST(PreviewCursor, SwappedCursorsAreMirrorImages) {
  TestApp();
  const int pairs[][2] = {{147, 186}, {148, 188}, {184, 187}};
  for (const auto& pair : pairs) {
    const QCursor plain = qfui::PictureCursor(pair[0]), swapped = qfui::PictureCursor(pair[1]);
    ASSERT_EQ(swapped.shape(), Qt::BitmapCursor) << pair[1];
    const QImage a = plain.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage b = swapped.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_LE(Difference(Mirrored(a), b), 8) << pair[1];
    // The hot spot stays at the lens's centre.
    EXPECT_EQ(swapped.hotSpot(), QPoint(a.width() - 1 - plain.hotSpot().x(), plain.hotSpot().y())) << pair[1];
    // The cursor is not the status-pane icon that shares its id.
    if (qfui::HasPicture(pair[1])) {
      EXPECT_NE(qfui::Picture(pair[1], QPalette()).size(), swapped.pixmap().size()) << pair[1];
    }
  }
  // The three swapped cursors differ from each other.
  const QImage in = qfui::PictureCursor(186).pixmap().toImage();
  EXPECT_NE(in, qfui::PictureCursor(188).pixmap().toImage());
  EXPECT_NE(in, qfui::PictureCursor(187).pixmap().toImage());
}

}  // namespace
