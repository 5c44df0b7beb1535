/*
 * Shows one page image in a scrollable window and prints it on a single sheet. The frame reaches
 * the rest of the program through the callbacks in its ViewerSource; painting and printing each
 * fetch the image afresh through readPage, and the view stores only the page's size, from which
 * the scroll ranges are worked out. Scrolling keys end in ScrollByKey whether the view or the
 * frame receives them. Printing runs from OnPrint through PrintPages to PrintPage, with
 * printCancel shared with the progress dialog.
 */
#include "view_wnd.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QScrollBar>

#include "controls.h"
#include "pictures.h"
#include "qfui/qfui.h"
#include "small_dialogs.h"
#include "ui_strings.h"
#include "utility_strings.h"
#include "win32/msgbox.h"

namespace batchscan {

// Gives the largest size with the page's proportions that fits the printable area, enlarging small
// pages too. An empty page or area gives 0 x 0, which also keeps the divisions below from dividing
// by zero.
QSize PrintedSize(QSize page, QSize printable) {
    const int W = printable.width(), H = printable.height();
    if (page.width() <= 0 || page.height() <= 0 || W <= 0 || H <= 0) return QSize(0, 0);
    // Compared as cross products, so equal ratios print W x H exactly.
    const int64_t pw = static_cast<int64_t>(W) * page.height();
    // The products need 64 bits: two sides of 60000 pixels already give 3.6 billion, more than a
    // 32-bit int holds.
    const int64_t ap = static_cast<int64_t>(page.width()) * H;
    // The area is wider in proportion than the page, so the height limits. A 1000 x 2000 page on
    // 800 x 1000 compares 1600000 with 1000000 and prints 500 x 1000.
    if (pw > ap) return QSize(static_cast<int>(static_cast<int64_t>(H) * page.width() / page.height()), H);
    if (pw < ap) return QSize(W, static_cast<int>(static_cast<int64_t>(W) * page.height() / page.width()));
    return QSize(W, H);
}

CViewScroll::CViewScroll(QWidget* parent, const ViewerSource& source) : QAbstractScrollArea(parent), source_(source) {
    // paintEvent draws nothing but the page, so the grey around a smaller page comes from this
    // automatic fill.
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, QColor(192, 192, 192));
    viewport()->setPalette(palette);
    setFocusPolicy(Qt::StrongFocus);
    LoadPageSize();
}

// Takes the size of the current page and goes back to its top-left corner. When no page can be
// read, the old size and scroll position stay and the result is false.
bool CViewScroll::LoadPageSize() {
    const QImage page = source_.readPage ? source_.readPage() : QImage();
    if (page.isNull()) return false;
    pageSize_ = page.size();
    UpdateScrollBars();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    return true;
}

void CViewScroll::UpdateScrollBars() {
    // Whole size; a page is a tenth of it and a line a tenth of a page.
    const QSize view = viewport()->size();
    struct Axis { QScrollBar* bar; int total; int visible; };
    for (const Axis& a : {Axis{horizontalScrollBar(), pageSize_.width(), view.width()},
                          Axis{verticalScrollBar(), pageSize_.height(), view.height()}}) {
        // A 1700-pixel-wide page in a 500-pixel view scrolls from 0 to 1200, with a page step of
        // 170 and a line step of 17. A page that fits gets the range 0 to 0.
        a.bar->setRange(0, std::max(0, a.total - a.visible));
        a.bar->setPageStep(std::max(1, a.total / 10));
        a.bar->setSingleStep(std::max(1, a.total / 100));
    }
}

// The ranges depend on the visible size, so they are worked out again here; setRange also pulls a
// position back that now lies past the end.
void CViewScroll::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

void CViewScroll::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QImage page = source_.readPage ? source_.readPage() : QImage();
    if (page.isNull()) return;
    // The offset is negative because the page moves against the scrolling: with the bars at 120
    // and 300, page pixel (120, 300) lands in the view's corner.
    painter.drawImage(QPoint(-horizontalScrollBar()->value(), -verticalScrollBar()->value()), page);
}

// Home and End move one page step sideways, not to the ends of the page. The result tells whether
// the key is a scrolling key, even when the bar is already at its limit; both key handlers use it
// to accept or ignore the event.
bool CViewScroll::ScrollByKey(int key) {
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    switch (key) {
    case Qt::Key_PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Home: h->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_End: h->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Left: h->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Right: h->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_Up: v->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    default: return false;
    }
    return true;
}

void CViewScroll::keyPressEvent(QKeyEvent* e) {
    // Any other key goes up to the frame, which ignores it.
    e->setAccepted(ScrollByKey(e->key()));
}

CViewWnd::CViewWnd(QWidget* mainDialog, ViewerSource source) : QMainWindow(mainDialog, Qt::Window), source_(std::move(source)) {
    // Closing deletes the window, so it must be created with new, and pointers to it are dead
    // after a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(UiString(2016));
    setWindowIcon(ProgramIcon());
    // The frame, title bar included, goes to the screen's top-left corner.
    resize(500, 500);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().topLeft());
    auto* image = menuBar()->addMenu("&Image");
    QAction* print = image->addAction("&Print...");
    print->setProperty("controlId", 32772);
    QAction* close = image->addAction("&Close");
    close->setProperty("controlId", 32782);
    auto* help = menuBar()->addMenu("&Help");
    QAction* helpItem = help->addAction("Help\tF1");
    QAction* about = help->addAction("&About...");
    about->setProperty("controlId", 32784);
    // Print Setup has no menu entry; the frame still takes its command.
    auto* setup = new QAction("Print Set&up...", this);
    setup->setProperty("controlId", 32771);
    addAction(setup);
    connect(setup, &QAction::triggered, this, [this] { OnPrintSetup(); });
    connect(print, &QAction::triggered, this, [this] { OnPrint(); });
    connect(close, &QAction::triggered, this, [this] { this->close(); });
    connect(helpItem, &QAction::triggered, this, [this] { if (source_.onHelp) source_.onHelp(); });
    connect(about, &QAction::triggered, this, [this] { if (source_.onAbout) source_.onAbout(); });
    view_ = new CViewScroll(this, source_);
    setCentralWidget(view_);
    view_->setFocus();
}

// Called from the destructor, onClosed also runs when the parent dialog deletes the window without
// closing it; onCloseHelp runs only on a close.
CViewWnd::~CViewWnd() {
    if (source_.onClosed) source_.onClosed();
}

void CViewWnd::closeEvent(QCloseEvent* e) {
    if (source_.onCloseHelp) source_.onCloseHelp();
    QMainWindow::closeEvent(e);
}

void CViewWnd::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1) {
        if (source_.onHelp) source_.onHelp();
        return;
    }
    // The view's keys scroll; the frame itself uses no other key. Calling the
    // view's handler here, not sending the key to it, keeps a key the view
    // passes up from coming back down.
    e->setAccepted(view_->ScrollByKey(e->key()));
}

// Print Setup and Print must use the same printer object, or the setup choices would be lost.
// Without one from the source, the window makes its own on first use and keeps it.
QPrinter& CViewWnd::Printer() {
    if (source_.printer) return *source_.printer;
    if (!ownPrinter_) ownPrinter_ = std::make_unique<QPrinter>();
    return *ownPrinter_;
}

void CViewWnd::OnPrintSetup() {
    QPageSetupDialog dialog(&Printer(), this);
    RunModal(dialog);
}

void CViewWnd::OnPrint() {
    QPrinter& printer = Printer();
    // Without a printer, and with no file chosen to print into, the print
    // dialog offers a Print button that prints nothing.
    const bool available =
        printerAvailable ? printerAvailable() : !QPrinterInfo::availablePrinters().isEmpty();
    if (!available && printer.outputFileName().isEmpty()) {
        ShowUtilMessage(qfui::Hwnd(this), MSG_NO_PRINTER, MB_ICONEXCLAMATION);
        return;
    }
    // The printer object outlives one print, so the range and copy count left by the last one are
    // reset before the dialog shows them.
    printer.setFromTo(1, 1);
    printer.setCopyCount(1);
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, 1);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    if (RunModal(dialog) != QDialog::Accepted) return;
    PrintPages(printer);
}

// Returns 0 only when the painter could not start on the printer; a cancelled print still returns
// 1.
int CViewWnd::PrintPages(QPrinter& printer) {
    printCancel = false;
    // The processEvents calls below deliver user input, and the disabled frame keeps that input
    // from starting a second print.
    setEnabled(false);
    printingDialog = new CPrintingDlg(this, &printCancel);
    printingDialog->setModal(false);
    printingDialog->show();
    printer.setDocName("QF Utility Page Print");
    QPainter painter;
    const bool started = painter.begin(&printer);
    if (started) {
        painter.save();
        QApplication::processEvents();
        if (onPrinting) onPrinting();
        QApplication::processEvents();
        // The flag is read once, after the events that can set it and before the page is drawn.
        if (printCancel) {
            printer.abort();
        } else {
            // Only the size of the printable area is used, placed at (0, 0), because the painter's
            // origin already lies at that area's corner unless full-page mode is set.
            PrintPage(painter, QRect(QPoint(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size()));
        }
        painter.restore();
        painter.end();
    }
    if (!printCancel) setEnabled(true);
    printingDialog->close();
    delete printingDialog;
    printingDialog = nullptr;
    // Reported only after the progress dialog is gone. For PDF output the message names the file,
    // otherwise the printer.
    if (!started) {
        const QString target =
            printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : printer.printerName();
        ShowUtilMessage(qfui::Hwnd(this), MSG_PRINT_NOT_STARTED, MB_ICONEXCLAMATION, target.toLocal8Bit().constData());
        return 0;
    }
    return 1;
}

// Draws the page from the top-left corner of the area, scaled by PrintedSize and not centred.
// Without a readable page it draws nothing and returns false.
bool CViewWnd::PrintPage(QPainter& painter, const QRect& printable) {
    const QImage page = source_.readPage ? source_.readPage() : QImage();
    if (page.isNull()) return false;
    const QSize size = PrintedSize(page.size(), printable.size());
    painter.drawImage(QRect(QPoint(0, 0), size), page);
    return true;
}

}  // namespace batchscan
