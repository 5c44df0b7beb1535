// The page strip: up to four thumbnails of the page store per screen, in two
// columns and two rows, with a scroll bar from screen to screen.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollBar;

namespace batchscan {

class CPageFiles;
class CUtilSettings;

class CPageStrip : public QWidget {
public:
    CPageStrip(QWidget* parent, CUtilSettings& settings, CPageFiles& pages, QScrollBar* scrollBar);

    // Rebuilds the thumbnails of slots first..count-1 of the current screen: 1, or 0 without memory.
    int BuildThumbnails(int first, int count);
    void DeleteThumbnails();
    bool HasThumbnails() const { return !slots_.empty(); }
    int ThumbnailCount() const { return static_cast<int>(slots_.size()); }
    const QImage& Thumbnail(int slot) const { return slots_[slot]; }

    // The pages of a screen as 1..k relative to it.
    void VisibleRange(int& first, int& last) const;
    // Rebuilds the thumbnails of the current screen.
    int BuildVisible();
    // The screen of page n.
    static int ScreenOf(int page) { return 1 + (page - 1) / 4; }
    static int ScreensFor(int pages) { return pages <= 0 ? 1 : (pages + 3) / 4; }

    int screen = 1;
    int screens = 1;
    int selectedPage = 1;

    // Makes a page's screen current, rebuilds it and follows with the scroll bar.
    void ShowScreenOf(int page);
    void SetScrollVisible(bool visible);
    void OnScrollAction(int action);
    // The position 1..4 of a point on the screen (quadrants of the client area).
    int PositionAt(const QPoint& point) const;
    // The picture rectangle of a thumbnail (without its frame), for a strip of this size.
    QRect PictureRect(int slot) const;
    // Where a thumbnail's page number is written: below its frame, inside its cell.
    QRect NumberRect(int slot) const;
    // The live page of a running scan, drawn unscaled from the top left until the next repaint.
    void DrawLivePage(const QImage& page);

    std::function<void(int page)> onSelect;     // a page was picked
    std::function<void()> onOpenViewer;         // a double click
    std::function<void()> onReadFailure;        // a thumbnail could not be read
    std::function<void()> onPageChanged;        // the keyboard changed the page

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool SelectAt(const QPoint& point);

    CUtilSettings& settings_;
    CPageFiles& pages_;
    QScrollBar* scrollBar_;
    std::vector<QImage> slots_;
    QImage live_;
};

}  // namespace batchscan
