/*
 * Resource ids are looked up in constant tables of SVG text, and the row found is rendered to a
 * pixmap or a cursor at the moment of the call. Find and FindCursor pick the row, Coloured puts
 * the palette's colours into its text, and Render draws it; the public functions only combine
 * these steps. Nothing is cached or changed between calls, so a new palette or pixel ratio shows
 * up in the next pixmap requested, while pixmaps already handed out keep their old look. Bitmaps
 * and cursors have separate lookups because some ids mean a different drawing in each, and an id
 * that is in neither ends as a null pixmap or the arrow.
 */
#include "qfui/pictures.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSvgRenderer>

namespace qfui {

namespace {

// One picture: its resource id, natural size and scalable drawing. The
// tokens @t, @s, @f and @h stand for the system colours of button text,
// shadow, face and highlight.
struct PictureRow {
  // The key of the lookup. It has to be unique within its own table, as the search stops at the
  // first match, but the same number may appear in the other table.
  int id;
  // Width and height are independent of the drawing's viewBox, which is stretched to fit them. A
  // cursor of 32 pixels with a viewBox of 16 units shows each unit as two pixels.
  int width;
  int height;
  // The text must open with "<svg " followed by an attribute, since Coloured looks for exactly
  // that to insert the namespace. Colours written as # values stay fixed under every palette.
  const char* svg;
};

// Shapes several pictures share, placed by a transform.
#define QF_ARROW_RIGHT "<path d='M2 2v10' stroke='@t' stroke-width='1.5'/><path d='M4 7h6.5M8 4.5L10.5 7 8 9.5' fill='none' stroke='@t' stroke-width='1.5'/>"
// Centred on 7,7 of a 14 x 14 box, so the row that turns it by 90 degrees about that point gets
// the vertical span without leaving the box.
#define QF_SPAN "<path d='M1 2v10M13 2v10' stroke='@t' stroke-width='1.2'/><path d='M3 7h8M5 5L3 7l2 2M9 5l2 2-2 2' fill='none' stroke='@t' stroke-width='1.2'/>"
// The red triangle marks the top edge. Its rows turn it about 10,10 for the four directions; the
// mirrored ones first map x to 20 - x and then turn, because the rightmost transform applies
// first. The short third text line is what tells a mirrored sheet from a plain one.
#define QF_ORIENT "<rect x='4' y='2' width='12' height='16' fill='#fff' stroke='@t'/><path d='M6 6h8M6 9h8M6 12h5' stroke='@s'/><path d='M10 -1v0' stroke='none'/><path d='M7 1h6l-3 -3z' fill='#c00' transform='translate(0 2.5)'/>"
// The sheet spans 1.5 to 12.5 across and 0.5 to 15.5 down, so its centre is 7,8. Turned about that
// point it covers -0.5 to 14.5 across, which is why its rows use a viewBox that starts at -2.
#define QF_PAGE "<path d='M1.5 0.5h8l3 3v12h-11z' fill='#fff' stroke='@t'/><path d='M9.5 0.5v3h3' fill='none' stroke='@t'/><path d='M3.5 6h7M3.5 8.5h7M3.5 11h5' stroke='@s'/>"
// The rays stop about 5 units from the centre 8,8, leaving room for the disc of radius 3.5 or 4
// that the rows add.
#define QF_SUN_RAYS "<path d='M8 0.5v2.5M8 13v2.5M0.5 8H3M13 8h2.5M2.7 2.7l1.8 1.8M11.5 11.5l1.8 1.8M13.3 2.7l-1.8 1.8M4.5 11.5l-1.8 1.8' stroke='@t' stroke-width='1.2'/>"
// The body comes after the shackle in a row so that it covers the shackle's ends at y 7.5. In the
// open lock (135) the right leg stops at 5.5, two units short of the body; in the closed one (136)
// both legs reach it.
#define QF_PADLOCK_BODY "<rect x='2.5' y='7.5' width='11' height='8' rx='1' fill='#d9a400' stroke='@t'/><path d='M8 10v3' stroke='@t' stroke-width='1.5'/>"
// The argument must be a string literal, as it is joined to its neighbours by the preprocessor's
// adjacent text. The tip lies at 0.5,15.5, and the hot spots of the picks depend on that place.
#define QF_DROPPER(fill) "<path d='M11 1.5l3.5 3.5-2 2-3.5-3.5z' fill='@t'/><path d='M9.5 4.5l2 2-7 7H2.5v-2z' fill='" fill "' stroke='#000'/><path d='M0.5 15.5l2-2' stroke='#000'/>"
// The glass is centred on 6.5,6.5. Moving it means moving the zoom cursors' hot spots too.
#define QF_LENS "<circle cx='6.5' cy='6.5' r='5' fill='#fff' fill-opacity='0.6' stroke='#000' stroke-width='1.6'/><path d='M10.2 10.2l5 5' stroke='#000' stroke-width='2.4'/>"

// Rows are filled by position: id, width, height, drawing. Their order has no effect on the lookup
// while the ids differ.
constexpr PictureRow kPictures[] = {
    // Status panes: start X, start Y, width, height, image size.
    {273, 14, 14, "<svg viewBox='0 0 14 14'>" QF_ARROW_RIGHT "</svg>"},
    {274, 14, 14, "<svg viewBox='0 0 14 14'><g transform='rotate(90 7 7)'>" QF_ARROW_RIGHT "</g></svg>"},
    {186, 14, 14, "<svg viewBox='0 0 14 14'>" QF_SPAN "</svg>"},
    {187, 14, 14, "<svg viewBox='0 0 14 14'><g transform='rotate(90 7 7)'>" QF_SPAN "</g></svg>"},
    {183, 14, 14,
     "<svg viewBox='0 0 14 14'><rect x='3' y='3' width='8' height='8' fill='@f' stroke='@t'/>"
     "<path d='M5 1v2M7 1v2M9 1v2M5 11v2M7 11v2M9 11v2M1 5h2M1 7h2M1 9h2M11 5h2M11 7h2M11 9h2' stroke='@t'/></svg>"},
    // Corners of the form view, joining its light grey left and top lines to
    // its black right and bottom ones; the band under the top-left corner.
    {158, 10, 10, "<svg viewBox='0 0 10 10'><path d='M2.5 10A7.5 7.5 0 0 1 10 2.5' fill='none' stroke='#c0c0c0'/></svg>"},
    {159, 10, 10, "<svg viewBox='0 0 10 10'><path d='M0 2.5Q8.5 2.5 8.5 10' fill='none' stroke='#606060' stroke-width='2'/></svg>"},
    {161, 10, 10, "<svg viewBox='0 0 10 10'><path d='M2.5 0Q2.5 8.5 10 8.5' fill='none' stroke='#606060' stroke-width='2'/></svg>"},
    {157, 10, 10, "<svg viewBox='0 0 10 10'><path d='M8.5 0Q8.5 8.5 0 8.5' fill='none' stroke='#000' stroke-width='3'/></svg>"},
    {4014, 10, 10, "<svg viewBox='0 0 10 10'><path d='M2.5 0v10' stroke='#c0c0c0'/></svg>"},
    // Screen image: portrait and landscape.
    {279, 20, 20, "<svg viewBox='-2 -2 18 20'>" QF_PAGE "</svg>"},
    {281, 20, 20, "<svg viewBox='-2 -2 18 20'><g transform='rotate(-90 7 8)'>" QF_PAGE "</g></svg>"},
    // Aspect lock, off and on.
    {135, 16, 16, "<svg viewBox='0 0 16 16'><path d='M11 7.5V4.5a3 3 0 0 1 6 0v1' fill='none' stroke='@t' stroke-width='1.5' transform='translate(-6 0)'/>" QF_PADLOCK_BODY "</svg>"},
    {136, 16, 16, "<svg viewBox='0 0 16 16'><path d='M5 7.5V4.5a3 3 0 0 1 6 0v3' fill='none' stroke='@t' stroke-width='1.5'/>" QF_PADLOCK_BODY "</svg>"},
    // Slider ends: darker and brighter (threshold, brightness, exposure).
    {141, 16, 16, "<svg viewBox='0 0 16 16'><circle cx='8' cy='8' r='4' fill='@s' stroke='@t'/></svg>"},
    {139, 16, 16, "<svg viewBox='0 0 16 16'>" QF_SUN_RAYS "<circle cx='8' cy='8' r='3.5' fill='#ffd400' stroke='@t'/></svg>"},
    {140, 16, 16, "<svg viewBox='0 0 16 16'><circle cx='8' cy='8' r='6' fill='#b0b0b0' stroke='@t'/><path d='M8 2a6 6 0 0 1 0 12z' fill='#d8d8d8'/></svg>"},
    {138, 16, 16, "<svg viewBox='0 0 16 16'><circle cx='8' cy='8' r='6' fill='#fff' stroke='@t'/><path d='M8 2a6 6 0 0 1 0 12z' fill='#000'/></svg>"},
    {260, 16, 16, "<svg viewBox='0 0 16 16'><circle cx='8' cy='8' r='3' fill='@s' stroke='@t'/><path d='M8 2v2M8 12v2M2 8h2M12 8h2' stroke='@s'/></svg>"},
    {261, 16, 16, "<svg viewBox='0 0 16 16'>" QF_SUN_RAYS "<circle cx='8' cy='8' r='4' fill='#ffe24a' stroke='@t'/></svg>"},
    // The Image Adjustment page: contrast/brightness and gamma tools, the
    // shadow, midtone and highlight picks, the gamma slider's ends and the
    // graph's axis marks.
    {4006, 16, 16, "<svg viewBox='0 0 16 16'><circle cx='8' cy='8' r='6' fill='#fff' stroke='@t'/><path d='M8 2a6 6 0 0 1 0 12z' fill='@t'/></svg>"},
    {4010, 16, 16, "<svg viewBox='0 0 16 16'><path d='M1.5 14.5h13M1.5 14.5v-13' stroke='@s'/><path d='M1.5 14.5C3 5 8 2.5 14.5 1.5' fill='none' stroke='@t' stroke-width='1.5'/></svg>"},
    {153, 16, 16, "<svg viewBox='0 0 16 16'>" QF_DROPPER("#000000") "</svg>"},
    {4012, 16, 16, "<svg viewBox='0 0 16 16'>" QF_DROPPER("#808080") "</svg>"},
    {4013, 16, 16, "<svg viewBox='0 0 16 16'>" QF_DROPPER("#ffffff") "</svg>"},
    {4008, 16, 16, "<svg viewBox='0 0 16 16'><path d='M2 14C8 14 12 10 14 2' fill='none' stroke='@t' stroke-width='1.5'/></svg>"},
    {4009, 16, 16, "<svg viewBox='0 0 16 16'><path d='M2 14C4 6 8 2 14 2' fill='none' stroke='@t' stroke-width='1.5'/></svg>"},
    {176, 9, 9, "<svg viewBox='0 0 9 9'><defs><linearGradient id='h'><stop offset='0' stop-color='#000'/><stop offset='1' stop-color='#fff'/></linearGradient></defs><rect x='0.5' y='0.5' width='8' height='8' fill='url(#h)' stroke='@s'/></svg>"},
    {177, 9, 9, "<svg viewBox='0 0 9 9'><defs><linearGradient id='v' x2='0' y2='1'><stop offset='0' stop-color='#fff'/><stop offset='1' stop-color='#000'/></linearGradient></defs><rect x='0.5' y='0.5' width='8' height='8' fill='url(#v)' stroke='@s'/></svg>"},
    {174, 9, 9, "<svg viewBox='0 0 9 9'><rect x='0.5' y='0.5' width='8' height='8' fill='#000' stroke='@s'/></svg>"},
    // Sharpness: soft and sharp.
    {283, 16, 16,
     "<svg viewBox='0 0 16 16'><circle cx='8' cy='8' r='7' fill='#404040' fill-opacity='0.25'/>"
     "<circle cx='8' cy='8' r='5' fill='#404040' fill-opacity='0.4'/><circle cx='8' cy='8' r='3' fill='#404040' fill-opacity='0.6'/></svg>"},
    {284, 16, 16, "<svg viewBox='0 0 16 16'><path d='M8 1.5l6.5 6.5L8 14.5 1.5 8z' fill='#404040' stroke='#000'/><path d='M8 4l4 4-4 4' fill='none' stroke='#fff'/></svg>"},
    // Warning of the details and warning dialogs.
    {282, 32, 32,
     "<svg viewBox='0 0 32 32'><path d='M16 2.5l14 26H2z' fill='#ffd000' stroke='#5a4500' stroke-linejoin='round'/>"
     "<path d='M16 11v9' stroke='#000' stroke-width='3' stroke-linecap='round'/><circle cx='16' cy='24.5' r='1.8'/></svg>"},
    // The option panel's order buttons of another device; kept for its template.
    {131, 16, 16, "<svg viewBox='0 0 16 16'><path d='M4 2v12M1.5 11.5L4 14l2.5-2.5' fill='none' stroke='@t'/><path d='M9 3h5M9 7h4M9 11h3' stroke='@t'/></svg>"},
    // Orientation of the original: the top edge up, right, down, left, for the
    // two kinds of paper edge.
    {221, 20, 20, "<svg viewBox='0 -2 20 22'>" QF_ORIENT "</svg>"},
    {223, 20, 20, "<svg viewBox='0 -2 20 22'><g transform='rotate(90 10 10)'>" QF_ORIENT "</g></svg>"},
    {218, 20, 20, "<svg viewBox='0 -2 20 22'><g transform='rotate(180 10 10)'>" QF_ORIENT "</g></svg>"},
    {224, 20, 20, "<svg viewBox='0 -2 20 22'><g transform='rotate(270 10 10)'>" QF_ORIENT "</g></svg>"},
    {225, 20, 20, "<svg viewBox='0 -2 20 22'><g transform='matrix(-1 0 0 1 20 0)'>" QF_ORIENT "</g></svg>"},
    {219, 20, 20, "<svg viewBox='0 -2 20 22'><g transform='rotate(90 10 10) matrix(-1 0 0 1 20 0)'>" QF_ORIENT "</g></svg>"},
    {222, 20, 20, "<svg viewBox='0 -2 20 22'><g transform='rotate(180 10 10) matrix(-1 0 0 1 20 0)'>" QF_ORIENT "</g></svg>"},
    {220, 20, 20, "<svg viewBox='0 -2 20 22'><g transform='rotate(270 10 10) matrix(-1 0 0 1 20 0)'>" QF_ORIENT "</g></svg>"},
    // Colour matching on the colour Preferences page: a screen showing the
    // three primaries overlapping.
    {172, 32, 32,
     "<svg viewBox='0 0 32 32'><rect x='2.5' y='3.5' width='27' height='20' rx='1.5' fill='@f' stroke='@t'/>"
     "<rect x='5' y='6' width='22' height='15' fill='#fff' stroke='@s'/>"
     "<path d='M13 23.5l-1.5 4h9l-1.5-4' fill='@f' stroke='@t'/><path d='M9 28h14' stroke='@t'/>"
     "<g fill-opacity='0.7'><circle cx='13.5' cy='11.5' r='4' fill='#e00000'/><circle cx='18.5' cy='11.5' r='4' fill='#00b000'/>"
     "<circle cx='16' cy='15.5' r='4' fill='#0030ff'/></g></svg>"},
    // The About box's picture and its credits, taller than the picture.
    {180, 96, 64,
     "<svg viewBox='0 0 96 64'><rect width='96' height='64' fill='#16325c'/>"
     "<circle cx='26' cy='32' r='17' fill='none' stroke='#9fd3ff' stroke-width='4'/><circle cx='26' cy='32' r='8' fill='#9fd3ff'/>"
     "<path d='M48 18h40M48 28h34M48 38h40M48 48h28' stroke='#ffffff' stroke-width='3'/></svg>"},
    {181, 96, 256,
     "<svg viewBox='0 0 96 256'><rect width='96' height='256' fill='#16325c'/>"
     "<g fill='#ffffff' font-family='sans-serif' font-size='9' text-anchor='middle'>"
     "<text x='48' y='80' font-weight='bold'>Lumivue QF70/90</text>"
     "<text x='48' y='104'>Scanner driver</text><text x='48' y='116'>Image operations</text>"
     "<text x='48' y='128'>Preview and rulers</text><text x='48' y='140'>Settings sheet</text>"
     "<text x='48' y='164'>Thank you for</text><text x='48' y='176'>scanning with us</text></g></svg>"},
    // Cursors: move, zoom in, zoom out, zoom either way, the three picks, the cross.
    {165, 32, 32,
     "<svg viewBox='0 0 16 16'><path d='M8 0.5l2.5 3h-1.8v3.8h3.8V5.5l3 2.5-3 2.5V8.7H8.7v3.8h1.8L8 15.5l-2.5-3h1.8V8.7H3.5v1.8L0.5 8l3-2.5v1.8h3.8V3.5H5.5z' fill='#fff' stroke='#000' stroke-width='0.7'/></svg>"},
    {147, 32, 32, "<svg viewBox='0 0 16 16'>" QF_LENS "<path d='M4 6.5h5M6.5 4v5' stroke='#000' stroke-width='1.3'/></svg>"},
    {148, 32, 32, "<svg viewBox='0 0 16 16'>" QF_LENS "<path d='M4 6.5h5' stroke='#000' stroke-width='1.3'/></svg>"},
    {184, 32, 32, "<svg viewBox='0 0 16 16'>" QF_LENS "<path d='M4 5.5h5M6.5 3v5M4 8.5h5' stroke='#000' stroke-width='1'/></svg>"},
    {146, 32, 32, "<svg viewBox='0 0 16 16'>" QF_DROPPER("#ffffff") "</svg>"},
    {144, 32, 32, "<svg viewBox='0 0 16 16'>" QF_DROPPER("#808080") "</svg>"},
    {142, 32, 32, "<svg viewBox='0 0 16 16'>" QF_DROPPER("#000000") "</svg>"},
    {4100, 32, 32,
     "<svg viewBox='0 0 16 16'><path d='M8 0v6.5M8 9.5V16M0 8h6.5M9.5 8H16' stroke='#fff' stroke-width='2.2'/>"
     "<path d='M8 0v6.5M8 9.5V16M0 8h6.5M9.5 8H16' stroke='#000' stroke-width='1'/></svg>"},
};

// Cursors kept apart, since bitmaps use their resource ids as well: the
// zoom cursors for swapped mouse buttons, mirror images of 147, 148 and 184
// for a left hand.
#define QF_MIRROR(shape) "<g transform='matrix(-1 0 0 1 16 0)'>" shape "</g>"
// Only FindCursor reads this table. So 186 is a magnifier as a cursor and the width span as a
// picture, and putting these rows into kPictures would make one hide the other.
constexpr PictureRow kCursorPictures[] = {
    {186, 32, 32,
     "<svg viewBox='0 0 16 16'>" QF_MIRROR(QF_LENS "<path d='M4 6.5h5M6.5 4v5' stroke='#000' stroke-width='1.3'/>") "</svg>"},
    {188, 32, 32,
     "<svg viewBox='0 0 16 16'>" QF_MIRROR(QF_LENS "<path d='M4 6.5h5' stroke='#000' stroke-width='1.3'/>") "</svg>"},
    {187, 32, 32,
     "<svg viewBox='0 0 16 16'>" QF_MIRROR(QF_LENS "<path d='M4 5.5h5M6.5 3v5M4 8.5h5' stroke='#000' stroke-width='1'/>") "</svg>"},
};

// Hot spots of the cursor pictures, in pixels of the 32 x 32 cursor.
struct HotSpot {
  // One list serves both cursor tables, so an id here means the drawing FindCursor returns for it.
  int id;
  int x;
  int y;
};
// Each spot is the drawing's point times two: the lens centre 6.5,6.5 gives 13,13, the dropper's
// tip 0.5,15.5 gives 1,31 and the middle 8,8 gives 16,16. For the mirrored lenses pixel column 13
// of 0 to 31 becomes 31 - 13 = 18. A change to a drawing or to its size needs the matching change
// here.
constexpr HotSpot kHotSpots[] = {
    {165, 16, 16}, {147, 13, 13}, {148, 13, 13}, {184, 13, 13}, {146, 1, 31}, {144, 1, 31}, {142, 1, 31}, {4100, 16, 16},
    {186, 18, 13}, {188, 18, 13}, {187, 18, 13},
};

#undef QF_ARROW_RIGHT
#undef QF_SPAN
#undef QF_ORIENT
#undef QF_PAGE
#undef QF_SUN_RAYS
#undef QF_PADLOCK_BODY
#undef QF_DROPPER
#undef QF_LENS
#undef QF_MIRROR

// The pointer leads into the constant table, so it stays valid and is never to be freed; null
// means the id is unknown.
const PictureRow* Find(int id) {
  for (const PictureRow& row : kPictures)
    if (row.id == id) return &row;
  return nullptr;
}

const PictureRow* FindCursor(int id) {
  for (const PictureRow& row : kCursorPictures)
    if (row.id == id) return &row;
  // Ids without a cursor row of their own, such as 165 or 147, come from the general table.
  return Find(id);
}

// Works on a copy, as the table's text is constant. With black button text, stroke='@t' becomes
// stroke='#000000'. The inserted names hold no @, so one replacement cannot disturb the next.
QByteArray Coloured(const char* svg, const QPalette& palette) {
  QByteArray text(svg);
  text.replace("<svg ", "<svg xmlns='http://www.w3.org/2000/svg' ");
  text.replace("@t", palette.color(QPalette::ButtonText).name().toLatin1());
  text.replace("@s", palette.color(QPalette::Dark).name().toLatin1());
  text.replace("@f", palette.color(QPalette::Button).name().toLatin1());
  text.replace("@h", palette.color(QPalette::Light).name().toLatin1());
  return text;
}

// A null row is accepted and gives a null pixmap, which lets callers pass a lookup's result
// straight in.
QPixmap Render(const PictureRow* row, const QPalette& palette, QSize size) {
  if (!row) return {};
  // A size counts as empty when either side is zero or less, so 16 x 0 also falls back to the
  // natural size.
  if (size.isEmpty()) size = QSize(row->width, row->height);
  // Drawn at the screen's pixel ratio, so high-resolution screens stay sharp.
  const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // The pixmap is allocated in device pixels: a 14 x 14 picture at ratio 1.5 gets 21 x 21.
  QPixmap pixmap(size * ratio);
  // Set before the painter opens, so that painting uses logical units and the target below can
  // stay 14 x 14 at any ratio.
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's contents are undefined, and the drawings leave much of their area uncovered.
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(Coloured(row->svg, palette));
  // A drawing that does not parse is reported like an unknown id.
  if (!renderer.isValid()) return {};
  QPainter painter(&pixmap);
  // The viewBox is stretched over the whole target, so a size of other proportions distorts the
  // picture.
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

}  // namespace

// Looks at the bitmap table alone: false for 188, although PictureCursor has a cursor for it.
bool HasPicture(int id) { return Find(id) != nullptr; }

QSize PictureSize(int id) {
  const PictureRow* row = Find(id);
  // The size is in logical pixels, whatever the screen's ratio; QSize() is the invalid size, for
  // which isEmpty() is true.
  return row ? QSize(row->width, row->height) : QSize();
}

QPixmap Picture(int id, const QPalette& palette, QSize size) { return Render(Find(id), palette, size); }

QCursor PictureCursor(int id) {
  // Rendered at the natural size because the hot spots are counted in those pixels. The default
  // palette matters for the droppers, whose bulb takes the button text colour.
  const QPixmap pixmap = Render(FindCursor(id), QPalette(), {});
  // Covers both an unknown id and a drawing that failed to render.
  if (pixmap.isNull()) return QCursor(Qt::ArrowCursor);
  for (const HotSpot& spot : kHotSpots)
    if (spot.id == id) return QCursor(pixmap, spot.x, spot.y);
  // A picture with no listed hot spot still becomes a cursor, and Qt then puts the hot spot in its
  // middle.
  return QCursor(pixmap);
}

}  // namespace qfui
