// The suite's pictures, icons and cursors by resource id, drawn from small
// scalable pictures so they stay sharp at any screen resolution. Greys of a
// picture follow the system colours (button text, shadow, face, highlight),
// as bitmaps loaded with system-colour mapping do.
#pragma once

#include <QCursor>
#include <QPixmap>
#include <QSize>

#include "qf_export.h"

class QPalette;

namespace qfui {

// True when the suite has a picture with that resource id.
QF_EXPORT bool HasPicture(int id);
// Its natural size in pixels at 96 dpi; an empty size for an unknown id.
QF_EXPORT QSize PictureSize(int id);
// The picture drawn at a size (its natural size when empty) with the
// palette's colours; a null pixmap for an unknown id.
QF_EXPORT QPixmap Picture(int id, const QPalette& palette, QSize size = {});
// A cursor resource: the picture with its hot spot; the arrow for an unknown id.
// Cursor ids have their own table first, as a cursor may share its number
// with a bitmap (186 and 187 are also status-pane icons).
QF_EXPORT QCursor PictureCursor(int id);

}  // namespace qfui
