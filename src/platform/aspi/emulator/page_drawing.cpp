/*
 * Draws made-up document pages as 8-bit grey frames, so film can be shown without image files. The
 * page index picks one of four kinds; a page is composed on a white canvas from text lines and
 * filled bars, turned if its kind asks for it, and its pixels are moved into the frame. Text goes
 * through one FreeType face shared by the process and guarded by its mutex, or becomes plain
 * blocks when no font opens. Nothing random enters, and the font is chosen once, so an index draws
 * the same page each time within a process.
 */
#include "emulator/page_drawing.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace qfemu {
namespace {

constexpr uint32_t kDpi = 200;
constexpr uint32_t kPageWidth = 1652;   // 8.26 in
constexpr uint32_t kPageHeight = 2338;  // 11.69 in
// In pixels, as all drawing here: 180 at 200 dpi is 0.9 inch.
constexpr uint32_t kMargin = 180;

// Each string is one printed line. DrawText does not wrap, so a string too long for the page runs
// through the right margin and is cut at the canvas edge.
const char* const kParagraphs[] = {
    "The film carrier holds the frames of one roll in the order they were exposed.",
    "Each frame is read at the resolution set in the window and sent line by line.",
    "Minutes of the meeting held on the third of March at the branch office.",
    "Present were the members of the board, the auditor and two guests from the",
    "regional office. The chairman opened the meeting at ten o'clock and asked",
    "for the report of the last quarter, which showed a small rise in orders and",
    "a fall in the cost of materials. The auditor noted that the stock figures",
    "were checked against the warehouse lists and found to be correct.",
    "It was agreed to replace the two old film readers in the archive before the",
    "end of the year and to scan the remaining rolls of the customer records.",
    "The next meeting will be held in June. There being no other business, the",
    "chairman closed the meeting at half past eleven.",
    "Orders received in the quarter were checked one by one against the invoices",
    "sent, and every difference was written into the list kept by the office.",
    "Deliveries left the warehouse within two days of the order in most cases.",
    "Questions about the new price list should be sent to the sales department.",
};

// Headings first, sum last. The figures are plain text and nothing adds them up: a changed price
// needs its total and the 1958.00 changed by hand. Rows may be added freely, but the four columns
// are tied to the edges laid out in TablePage.
const char* const kTableCells[][4] = {
    {"Item", "Quantity", "Price", "Total"},
    {"Film reels", "120", "4.50", "540.00"},
    {"Carriers", "12", "38.00", "456.00"},
    {"Lamps", "30", "11.20", "336.00"},
    {"Cables", "45", "2.80", "126.00"},
    {"Manuals", "20", "6.00", "120.00"},
    {"Service", "4", "95.00", "380.00"},
    {"Sum", "", "", "1958.00"},
};

// A white grey-scale page on which drawing can only darken. Coordinates are signed and checked for
// each pixel, so shapes and glyphs may hang over an edge and are clipped there.
struct Canvas {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> grey;

    Canvas(uint32_t w, uint32_t h) : width(w), height(h), grey(size_t{w} * h, 255) {}

    void Darken(int x, int y, uint8_t coverage) {
        if (x < 0 || y < 0 || x >= static_cast<int>(width) || y >= static_cast<int>(height)) return;
        uint8_t& p = grey[size_t(y) * width + size_t(x)];
        // The darker value wins, so overlapping glyph edges never lighten what is there: coverage
        // 200 gives 55 on white and leaves a black pixel at 0.
        p = static_cast<uint8_t>(std::min<int>(p, 255 - coverage));
    }
    // x1 and y1 are exclusive; a rectangle with no extent draws nothing.
    void Fill(int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Darken(x, y, 255);
    }
};

// A TrueType face, loaded once for the process and never released: the
// completion thread may be drawing a frame while the process ends.
class Font {
public:
    static Font& Instance() {
        // A function-local static is initialised once even when two threads arrive together;
        // holding a pointer means no destructor runs at exit.
        static Font* font = new Font;
        return *font;
    }
    bool Ready() const { return face_ != nullptr; }
    std::mutex& Mutex() { return mutex_; }
    FT_Face Face() const { return face_; }

private:
    // Tries the font named by the environment first, then the fixed paths, and keeps the first
    // that opens. If the library or every candidate fails, face_ stays null, Ready() is false and
    // DrawText falls back to blocks.
    Font() {
        if (FT_Init_FreeType(&library_) != 0) return;
        std::vector<std::string> candidates;
        if (const char* env = std::getenv("QF_EMULATOR_FONT"); env && *env) candidates.emplace_back(env);
        candidates.emplace_back("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
        candidates.emplace_back("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        candidates.emplace_back("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf");
        candidates.emplace_back("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
        for (const auto& path : candidates) {
            struct stat info {};
            if (stat(path.c_str(), &info) != 0) continue;
            if (FT_New_Face(library_, path.c_str(), 0, &face_) == 0) break;
            // Ready() goes by this pointer alone, so a failed attempt must leave it null.
            face_ = nullptr;
        }
    }
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    std::mutex mutex_;
};

// Draws one line of text with its baseline at y; returns the end x.
int DrawText(Canvas& canvas, int x, int baseline, const std::string& text, uint32_t pixelSize) {
    Font& font = Font::Instance();
    if (font.Ready()) {
        // The face holds one current size and one glyph slot, which each load overwrites. The lock
        // therefore spans the whole line, from setting the size to copying the last glyph.
        std::lock_guard<std::mutex> lock(font.Mutex());
        FT_Face face = font.Face();
        FT_Set_Pixel_Sizes(face, 0, pixelSize);
        for (unsigned char c : text) {
            // Each byte is passed as a character code of its own, so the texts need to stay ASCII.
            // A character that fails to load is left out and takes no width.
            if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            const FT_Bitmap& bm = g->bitmap;
            for (unsigned row = 0; row < bm.rows; ++row)
                for (unsigned col = 0; col < bm.width; ++col) {
                    const uint8_t v = bm.buffer[row * bm.pitch + col];
                    // bitmap_top counts upwards from the baseline while y grows downwards, hence
                    // the subtraction.
                    if (v) canvas.Darken(x + g->bitmap_left + int(col), baseline - g->bitmap_top + int(row), v);
                }
            // The advance is in 1/64 pixel: 1216 moves the pen 19 pixels.
            x += int(g->advance.x >> 6);
        }
        return x;
    }
    // No font: letters become blocks of letter height, words stay apart.
    const int advance = int(pixelSize * 55 / 100);
    for (unsigned char c : text) {
        if (c != ' ') {
            const bool tall = std::isupper(c) || std::isdigit(c) || std::strchr("bdfhklt", c);
            const int top = baseline - int(pixelSize * (tall ? 70 : 50) / 100);
            canvas.Fill(x + 1, top, x + advance - 2, baseline);
        }
        x += advance;
    }
    return x;
}

Canvas Rotate(const Canvas& in, int quarterTurnsClockwise) {
    if (quarterTurnsClockwise % 4 == 0) return in;
    // A half turn sends the first pixel to the last place and so on, which is the pixel array
    // reversed, with the size unchanged.
    if (quarterTurnsClockwise % 2 == 0) {
        Canvas out(in.width, in.height);
        std::reverse_copy(in.grey.begin(), in.grey.end(), out.grey.begin());
        return out;
    }
    // Width and height change places: the top left pixel of a 1652 by 2338 page lands at x = 2337,
    // y = 0, the top right.
    Canvas out(in.height, in.width);
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x) {
            // Clockwise: (x, y) -> (H-1-y, x).
            out.grey[size_t(x) * out.width + (in.height - 1 - y)] = in.grey[size_t(y) * in.width + x];
        }
    return out;
}

void DrawParagraphs(Canvas& canvas, int top, int bottom, uint32_t first) {
    const int lineHeight = 52;
    const size_t count = std::size(kParagraphs);
    uint32_t i = first;
    for (int y = top; y + lineHeight < bottom; y += lineHeight, ++i) {
        // The index moves on over a blank line too, so its string is skipped: starting at 0,
        // string 5 is not drawn and string 6 follows the gap.
        if (i % 6 == 5) continue;  // a blank line between paragraphs
        DrawText(canvas, kMargin, y + 36, kParagraphs[i % count], 34);
    }
}

// The variant changes both heading and text: odd and even ones differ in title, and each starts
// three strings further on than the one before.
Canvas TextPage(uint32_t variant) {
    Canvas canvas(kPageWidth, kPageHeight);
    DrawText(canvas, kMargin, kMargin + 60, variant % 2 ? "ANNUAL STOCK REVIEW" : "MINUTES OF THE BOARD", 64);
    canvas.Fill(kMargin, kMargin + 90, kPageWidth - kMargin, kMargin + 96);
    DrawParagraphs(canvas, kMargin + 140, kPageHeight - kMargin, variant * 3);
    return canvas;
}

Canvas TablePage() {
    Canvas canvas(kPageWidth, kPageHeight);
    DrawText(canvas, kMargin, kMargin + 60, "ORDER SUMMARY", 64);
    const int left = kMargin, right = kPageWidth - kMargin;
    const int rowHeight = 70, top = kMargin + 130;
    const int rows = int(std::size(kTableCells));
    // Five edges bound four columns; the last column takes whatever is left up to the right
    // margin.
    const int colX[5] = {left, left + 480, left + 780, left + 1030, right};
    // One rule more than there are rows, to close the table at the bottom. The vertical rules
    // below run 4 pixels further than the rows, so that they cover the thickness of this last
    // rule.
    for (int r = 0; r <= rows; ++r) canvas.Fill(left, top + r * rowHeight, right, top + r * rowHeight + 4);
    for (int c = 0; c < 5; ++c) canvas.Fill(colX[c], top, colX[c] + 4, top + rows * rowHeight + 4);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c) DrawText(canvas, colX[c] + 20, top + r * rowHeight + 48, kTableCells[r][c], 34);
    // Follows from the row count, so added rows push the bar and the text under it down; with 8
    // rows it lies at 310 + 560 + 80 = 950.
    const int ruleY = top + rows * rowHeight + 80;
    canvas.Fill(left, ruleY, right, ruleY + 8);
    DrawParagraphs(canvas, ruleY + 60, kPageHeight - kMargin, 7);
    return canvas;
}

}  // namespace

PageKind BuiltInPageKind(uint32_t index) {
    static constexpr PageKind kOrder[] = {PageKind::TextLines, PageKind::TableAndRule, PageKind::UpsideDown,
                                          PageKind::QuarterTurn};
    return kOrder[index % 4];
}

// index / 4 counts the rounds through the four kinds and varies the text, while the table page is
// the same in every round. The offsets keep pages of one round apart: indexes 0, 2 and 3 use
// variants 0, 1 and 2. Index 4 uses variant 1 again, upright this time.
FilmFrame DrawBuiltInPage(uint32_t index) {
    // Canvas has no default constructor; this single pixel is replaced in each case.
    Canvas canvas(1, 1);
    switch (BuiltInPageKind(index)) {
    case PageKind::TextLines: canvas = TextPage(index / 4); break;
    case PageKind::TableAndRule: canvas = TablePage(); break;
    case PageKind::UpsideDown: canvas = Rotate(TextPage(index / 4 + 1), 2); break;
    case PageKind::QuarterTurn: {
        // A landscape page on the film: the text runs down the frame.
        canvas = Rotate(TextPage(index / 4 + 2), 1);
        // Turned, the page is 2338 pixels wide. At 200 dpi that would be 11.69 inches, more than
        // the 8.52 inches of the scanner's physical width; at 280 dpi it is 8.35 and fits.
        FilmFrame frame{canvas.width, canvas.height, 280, std::move(canvas.grey)};
        return frame;
    }
    }
    FilmFrame frame;
    frame.width = canvas.width;
    frame.height = canvas.height;
    frame.dpi = kDpi;
    frame.grey = std::move(canvas.grey);
    return frame;
}

}  // namespace qfemu
