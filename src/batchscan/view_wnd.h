// The Actual Size viewer: the page of Show Page at its pixel size in a
// scrolling frame, with printing.
#pragma once

#include <QAbstractScrollArea>
#include <QMainWindow>
#include <QSize>

#include <functional>
#include <memory>

class QPainter;
class QPrinter;

namespace batchscan {

class CPrintingDlg;

// What the viewer needs of the main dialog.
struct ViewerSource {
    // The page of Show Page (whole, as a QImage), null when it cannot be read.
    std::function<QImage()> readPage;
    std::function<void()> onClosed;  // the frame is gone
    std::function<void()> onHelp;    // F1 and Help
    std::function<void()> onAbout;
    std::function<void()> onCloseHelp;
    // The program's printer, kept between viewers; null: the viewer's own.
    QPrinter* printer = nullptr;
};

// The size a page of pageSize pixels is printed at on a printable area, keeping its aspect ratio.
QSize PrintedSize(QSize pageSize, QSize printable);

class CViewScroll : public QAbstractScrollArea {
public:
    CViewScroll(QWidget* parent, const ViewerSource& source);
    // Reads the page and sets the scroll sizes from it; false when it cannot be read.
    bool LoadPageSize();
    QSize PageSize() const { return pageSize_; }
    void UpdateScrollBars();
    // Scrolls for the view's keys (arrows, Page Up and Down, Home, End); false for any other key.
    bool ScrollByKey(int key);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const ViewerSource& source_;
    QSize pageSize_;
};

class CViewWnd : public QMainWindow {
public:
    CViewWnd(QWidget* mainDialog, ViewerSource source);
    ~CViewWnd() override;
    CViewScroll* View() const { return view_; }

    // The Print command: the print dialog, then PrintPages.
    void OnPrint();
    // The Print Setup command (32771): the printer set-up dialog for the printer Print uses.
    void OnPrintSetup();
    QPrinter& Printer();
    // Prints the page on a printer that is set up: 1, or 0 when printing could not start.
    int PrintPages(QPrinter& printer);
    // Draws the page scaled to the printable area: false when there is no page.
    bool PrintPage(QPainter& painter, const QRect& printable);
    bool printCancel = false;
    CPrintingDlg* printingDialog = nullptr;
    // Called once between the start and the end of a page (tests cancel here).
    std::function<void()> onPrinting;
    // Whether the system has a printer; null asks the system.
    std::function<bool()> printerAvailable;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ViewerSource source_;
    CViewScroll* view_;
    std::unique_ptr<QPrinter> ownPrinter_;
};

}  // namespace batchscan
