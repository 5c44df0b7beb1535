// The utility's pictures: the toolbar bitmap (six images side by side, one
// per toolbar command), the program icon and the two orientation pictures.
#pragma once

#include <QIcon>
#include <QImage>

namespace batchscan {

// Size of one toolbar image.
constexpr int kToolImageWidth = 16;
constexpr int kToolImageHeight = 15;
constexpr int kToolImageCount = 6;

// Bitmap 132: Clear, Scan, Save, Preferences, Show Driver, Help, in that order.
const QImage& ToolbarBitmap();
// Image `index` of the toolbar bitmap.
QImage ToolbarImage(int index);
// Icon 132 of the dialog and of the Actual Size window.
QIcon ProgramIcon();
// The Screen Image pictures beside Portrait (1111) and Landscape (1112).
QImage OrientationPicture(bool landscape);

}  // namespace batchscan
