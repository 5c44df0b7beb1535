/*
 * Paints the toolbar images, the program icon and the orientation pictures from vector shapes
 * instead of loading image files. Sheet and Scanner are building blocks that the Draw functions
 * combine in a cell of 16 x 15 units. ToolbarBitmap runs these functions side by side once and
 * keeps the result, from which ToolbarImage cuts single images; ProgramIcon scales one of the same
 * drawings. The helpers leave their pen and brush set on the painter, so each drawing step sets
 * what it needs. A QGuiApplication must exist first, as pixmaps and text need it.
 */
#include "pictures.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace batchscan {

namespace {

const QColor kInk(32, 32, 32);
const QColor kPaper(255, 255, 255);
const QColor kBody(176, 176, 184);
const QColor kLamp(96, 200, 96);

// A sheet of paper with a folded corner, in a 16 x 15 cell.
void Sheet(QPainter& p, const QRectF& r) {
    // The fold is a third of the shorter side: a 7 x 6 sheet gets a fold of 2. The outline cuts
    // the corner off, and the two lines at the end draw the flap.
    const qreal fold = std::min(r.width(), r.height()) / 3;
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
    path.closeSubpath();
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPaper);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// The scanner: a flat body with a lid and a lit glass strip.
void Scanner(QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(kBody);
    // Edges on half units let a pen of width 1 cover whole pixels at toolbar size, which keeps
    // them sharp under antialiasing.
    p.drawRect(QRectF(1.5, 7.5, 13, 5));
    p.setBrush(QColor(120, 120, 132));
    p.drawRect(QRectF(1.5, 5.5, 13, 2));
    p.setPen(Qt::NoPen);
    p.setBrush(kLamp);
    p.drawRect(QRectF(3, 9, 8, 1.5));
    p.setBrush(QColor(220, 40, 40));
    p.drawRect(QRectF(12, 9, 1.5, 1.5));
}

void DrawClear(QPainter& p) {
    Sheet(p, QRectF(2.5, 1.5, 10, 12));
    p.setPen(QPen(QColor(200, 0, 0), 2, Qt::SolidLine, Qt::RoundCap));
    // The cross runs past the sheet's right edge at 12.5, yet with its round caps it ends at 14.5,
    // inside the cell.
    p.drawLine(QPointF(6, 6), QPointF(13.5, 13));
    p.drawLine(QPointF(13.5, 6), QPointF(6, 13));
}

void DrawScan(QPainter& p) {
    Sheet(p, QRectF(4.5, 0.5, 7, 6));
    // Drawn after the sheet: the lid starts at 5.5 and hides the sheet's lower edge at 6.5, so the
    // paper seems to go into the scanner.
    Scanner(p);
}

void DrawSave(QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(40, 72, 160));
    p.drawRect(QRectF(1.5, 1.5, 12, 12));
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 1.5, 8, 5));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(4.5, 9.5, 6, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRect(QRectF(8.5, 10.5, 1.5, 2.5));
}

void DrawPreferences(QPainter& p) {
    Sheet(p, QRectF(1.5, 1.5, 11, 12));
    p.setPen(QPen(QColor(0, 140, 0), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (qreal y : {5.0, 8.5, 12.0}) {
        // A tick hangs on its lowest point: y = 5 gives (3.5, 4), (4.5, 5), (6.5, 2.5).
        p.drawPolyline(QPolygonF({QPointF(3.5, y - 1), QPointF(4.5, y), QPointF(6.5, y - 2.5)}));
    }
    p.setPen(QPen(kInk, 1));
    for (qreal y : {4.5, 8.0, 11.5}) p.drawLine(QPointF(7.5, y), QPointF(10.5, y));
}

void DrawShowDriver(QPainter& p) {
    Scanner(p);
    // The driver's window in front of the scanner.
    p.setPen(QPen(kInk, 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(6.5, 0.5, 8, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(QRectF(7, 1, 7.5, 2));
}

void DrawHelp(QPainter& p) {
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(255, 236, 96));
    p.drawEllipse(QRectF(1.5, 1, 12, 12));
    QFont font;
    // A size in pixels keeps the question mark inside the circle whatever the screen's resolution.
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0, 0, 160));
    p.drawText(QRectF(1.5, 1, 12, 12), Qt::AlignCenter, QStringLiteral("?"));
}

QImage Blank(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be filled before anything is painted on it.
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

const QImage& ToolbarBitmap() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QImage bitmap = [] {
        QImage image = Blank(kToolImageWidth * kToolImageCount, kToolImageHeight);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The order here fixes the index of each command. If kToolImageCount grows without a new
        // entry, the last pointer is null and the loop calls it.
        void (*const draw[kToolImageCount])(QPainter&) = {&DrawClear,       &DrawScan,       &DrawSave,
                                                          &DrawPreferences, &DrawShowDriver, &DrawHelp};
        for (int i = 0; i < kToolImageCount; ++i) {
            p.save();
            p.translate(i * kToolImageWidth, 0);
            // Set after the translation, so it is in cell coordinates; image 2 can paint only x 32
            // to 47. restore() then undoes the shift, clip, pen and font before the next image.
            p.setClipRect(0, 0, kToolImageWidth, kToolImageHeight);
            draw[i](p);
            p.restore();
        }
        return image;
    }();
    return bitmap;
}

QImage ToolbarImage(int index) {
    // An index out of range gives a null image.
    if (index < 0 || index >= kToolImageCount) return QImage();
    return ToolbarBitmap().copy(index * kToolImageWidth, 0, kToolImageWidth, kToolImageHeight);
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QImage image = Blank(size, size);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Each size is drawn afresh rather than enlarged from pixels: 48 scales by 3, and the
        // shift of one unit below then moves the drawing down 3 pixels.
        p.scale(size / 16.0, size / 16.0);
        p.translate(0, 1);
        DrawScan(p);
        // Painting has to end before the image is turned into a pixmap.
        p.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QImage OrientationPicture(bool landscape) {
    QImage image = Blank(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF page = landscape ? QRectF(1.5, 5.5, 21, 14) : QRectF(5.5, 1.5, 14, 21);
    Sheet(p, page);
    // Text lines run along the page as it lies on the glass.
    p.setPen(QPen(kInk, 1));
    if (landscape) {
        // Five lines, at x 5.5 to 17.5; the last stays just left of the fold, which begins at
        // about 17.8. The portrait lines start at 8.5, below their fold.
        for (qreal x = 5.5; x < 20; x += 3) p.drawLine(QPointF(x, 8.5), QPointF(x, 17));
    } else {
        for (qreal y = 8.5; y < 21; y += 3) p.drawLine(QPointF(8, y), QPointF(17, y));
    }
    return image;
}

}  // namespace batchscan
