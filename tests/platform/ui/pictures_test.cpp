// The suite's pictures and cursors: every id the windows ask for is drawn,
// greys follow the system colours, unknown ids give nothing.
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

#include "qfui/pictures.h"
#include "qt_app.h"

namespace {

bool HasInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) return true;
    return false;
}

TEST(Pictures, EveryIdTheWindowsUseIsDrawn) {
    TestApp();
    // Status panes, form-view corners, Main page, lock, option panel, tone
    // page, dialogs, orientation, colour matching, About box, cursors.
    const int ids[] = {273, 274, 186, 187, 183, 158, 159, 161, 157, 4014, 279, 281, 260, 261, 135, 136,
                       141, 139, 140, 138, 282, 283, 284, 4006, 4010, 153, 4012, 4013, 4008, 4009, 176, 177,
                       174, 221, 223, 218, 224, 225, 219, 222, 220, 172, 180, 181, 165, 147, 148, 184, 146, 144, 142};
    for (int id : ids) {
        ASSERT_TRUE(qfui::HasPicture(id)) << id;
        const QSize size = qfui::PictureSize(id);
        EXPECT_FALSE(size.isEmpty()) << id;
        const QPixmap pixmap = qfui::Picture(id, QPalette());
        ASSERT_FALSE(pixmap.isNull()) << id;
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), size) << id;
        EXPECT_TRUE(HasInk(pixmap.toImage())) << id;
    }
    // Drawn at any size asked for.
    EXPECT_EQ(qfui::Picture(273, QPalette(), QSize(28, 28)).deviceIndependentSize().toSize(), QSize(28, 28));
    // The credits are taller than the picture they roll through.
    EXPECT_GT(qfui::PictureSize(181).height(), qfui::PictureSize(180).height());
    EXPECT_EQ(qfui::PictureSize(181).width(), qfui::PictureSize(180).width());
}

TEST(Pictures, GreysFollowTheSystemColours) {
    TestApp();
    QPalette red, blue;
    red.setColor(QPalette::ButtonText, Qt::red);
    blue.setColor(QPalette::ButtonText, Qt::blue);
    // The start-X icon is drawn in the button-text colour.
    const QImage a = qfui::Picture(273, red).toImage(), b = qfui::Picture(273, blue).toImage();
    EXPECT_NE(a, b);
    bool reddish = false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            if (qAlpha(p) > 200 && qRed(p) > 200 && qBlue(p) < 60) reddish = true;
        }
    EXPECT_TRUE(reddish);
}

TEST(Pictures, UnknownIdsGiveNothing) {
    TestApp();
    EXPECT_FALSE(qfui::HasPicture(99999));
    EXPECT_TRUE(qfui::PictureSize(99999).isEmpty());
    EXPECT_TRUE(qfui::Picture(99999, QPalette()).isNull());
    EXPECT_EQ(qfui::PictureCursor(99999).shape(), Qt::ArrowCursor);
    const QCursor pick = qfui::PictureCursor(146);
    EXPECT_EQ(pick.shape(), Qt::BitmapCursor);
    EXPECT_EQ(pick.hotSpot(), QPoint(1, 31));  // the dropper's tip
}

}  // namespace
