// The Actual Size viewer: its scroll geometry and keys, the main dialog
// while it is open, and printing to a PDF file.
#include <QAction>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPointer>
#include <QScrollBar>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "dib_image.h"
#include "small_dialogs.h"
#include "ui_fixture.h"
#include "view_wnd.h"

namespace {

using namespace batchscan;
using uitest::DialogFixture;

TEST(Printing, PageKeepsItsAspectOnThePrintableArea) {
    // The page is scaled by the smaller of the two ratios and the other side is cut to a whole
    // number. For 2480x3508 on 4800x6600 the height limits: 2480 * 6600 / 3508 = 4665.9, so 4665.
    // Turned sideways, the width limits: 2480 * 4800 / 3508 = 3393.4, so 3393. A page without
    // width gives 0x0 and must not divide by zero.
    struct Case { QSize page; QSize printer; QSize printed; };
    for (const Case c : {Case{{2480, 3508}, {4800, 6600}, {4665, 6600}}, Case{{3508, 2480}, {4800, 6600}, {4800, 3393}},
                         Case{{100, 200}, {300, 600}, {300, 600}}, Case{{0, 10}, {300, 600}, {0, 0}}}) {
        EXPECT_EQ(PrintedSize(c.page, c.printer), c.printed) << c.page.width() << "x" << c.page.height();
    }
}

TEST(ActualSize, ScrollsTheWholePageByLinesAndPages) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(2, 1000, 1500);
    // Control 1005 holds the number of the page to show. Page 2 is chosen here, and the picture
    // check further down reads page 2 back from the temporary folder.
    f.C<QLineEdit>(1005)->setText("2");
    f.dialog->OnActualSize();
    CViewWnd* viewer = f.dialog->Viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), "Actual Size");
    // The main dialog is disabled for as long as the viewer is open; closing the viewer has to
    // enable it again.
    EXPECT_FALSE(f.dialog->isEnabled());
    CViewScroll* view = viewer->View();
    EXPECT_EQ(view->PageSize(), QSize(1000, 1500));
    QScrollBar* h = view->horizontalScrollBar();
    QScrollBar* v = view->verticalScrollBar();
    // The scroll range is the page less the visible part, so the last position shows the page's
    // last column and row.
    EXPECT_EQ(h->maximum(), 1000 - view->viewport()->width());
    EXPECT_EQ(v->maximum(), 1500 - view->viewport()->height());
    // Steps depend on the page size: a page step is a tenth of it (1500 / 10 = 150) and a line
    // step a hundredth (1500 / 100 = 15, 1000 / 100 = 10).
    EXPECT_EQ(v->pageStep(), 150);
    EXPECT_EQ(v->singleStep(), 15);
    EXPECT_EQ(h->singleStep(), 10);
    struct Step { int key; int h; int v; };
    // The positions add up from one key to the next, so the order of the steps matters. Page Down
    // goes from 15 to 165. End and Home are horizontal page steps of 1000 / 10 = 100, from 10 to
    // 110 and back, and not jumps to the ends. The viewport must be small enough that 110 and 165
    // stay within the range.
    for (const Step s : {Step{Qt::Key_Down, 0, 15}, Step{Qt::Key_PageDown, 0, 165}, Step{Qt::Key_Right, 10, 165},
                         Step{Qt::Key_End, 110, 165}, Step{Qt::Key_Home, 10, 165}, Step{Qt::Key_Up, 10, 150},
                         Step{Qt::Key_PageUp, 10, 0}, Step{Qt::Key_Left, 0, 0}}) {
        f.Key(view, s.key);
        EXPECT_EQ(h->value(), s.h) << s.key;
        EXPECT_EQ(v->value(), s.v) << s.key;
    }
    // The main dialog's paging keys go to the viewer while it is open.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // The key is handed to the dialog's own key filter. A true result means it was used up, and
    // the viewer, back at 0 after the steps above, moves down one line.
    EXPECT_TRUE(f.dialog->PreTranslateKey(f.Ctl(1047), &down));
    EXPECT_EQ(v->value(), 15);
    // The picture is the page, unscaled.
    const QImage shot = view->viewport()->grab().toImage();
    const QImage page = TakeGlobalDib(
        f.dialog->Pages()->ReadPage(f.dialog->Settings()->TempPageName(2).c_str(), 1));
    EXPECT_EQ(QColor(shot.pixel(3, 0)).lightness() > 128, QColor(page.pixel(3, 15)).lightness() > 128);
    viewer->close();
    // Pending events are run before the checks, so that whatever the close has left for the event
    // loop is done.
    QApplication::processEvents();
    EXPECT_EQ(f.dialog->Viewer(), nullptr);
    EXPECT_TRUE(f.dialog->isEnabled());
}

TEST(ActualSize, KeysItDoesNotUseLeaveItOpenAndUnmoved) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(1, 1000, 1500);
    f.C<QLineEdit>(1005)->setText("1");
    f.dialog->OnActualSize();
    // A QPointer turns null when its object is deleted, so a key that destroys the viewer fails
    // the check below and no dangling pointer is used.
    QPointer<CViewWnd> viewer = f.dialog->Viewer();
    ASSERT_NE(viewer, nullptr);
    CViewScroll* view = viewer->View();
    QScrollBar* v = view->verticalScrollBar();
    // Sent to the view (where the focus is) and to the frame itself.
    for (QWidget* target : {static_cast<QWidget*>(view), static_cast<QWidget*>(viewer.data())}) {
        // Each key comes with the text a real key press would carry, so handling by character is
        // covered as well as handling by key code. F5 has no text.
        for (const auto& [key, text] : {std::pair{Qt::Key_Escape, QString("\x1b")}, std::pair{Qt::Key_A, QString("a")},
                                        std::pair{Qt::Key_Space, QString(" ")}, std::pair{Qt::Key_Return, QString("\r")},
                                        std::pair{Qt::Key_F5, QString()}}) {
            f.Key(target, key, Qt::NoModifier, text);
            // A close that is put off to the event loop would show up here, while the key that
            // caused it is still known.
            QApplication::processEvents();
            ASSERT_FALSE(viewer.isNull()) << "key " << key;
            EXPECT_TRUE(viewer->isVisible()) << "key " << key;
            EXPECT_EQ(v->value(), 0) << "key " << key;
        }
    }
    // The frame hands the view's own keys on.
    f.Key(viewer, Qt::Key_Down);
    // The key went to the frame, yet the view moves by its line step, 1500 / 100 = 15.
    EXPECT_EQ(v->value(), 15);
    viewer->close();
    QApplication::processEvents();
    EXPECT_TRUE(f.dialog->isEnabled());
}

// Counts the places where a text stands in a file, leaving out those followed by an "s". A file
// that cannot be read counts as 0.
int Count(const std::string& path, const std::string& what) {
    // Binary mode keeps the bytes as they are, since a PDF mixes text with binary data.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    int found = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
        // "/Type /Page" is also the start of "/Type /Pages", the node that groups the pages, which
        // must not count as a page. At the very end of the file the compared piece is one
        // character short, so it differs and the match counts.
        if (s.compare(at, what.size() + 1, what + "s") != 0) ++found;
    }
    return found;
}

// This is a plain text search: it relies on the PDF writer leaving these dictionaries uncompressed
// and putting one space between key and value.
int PdfPages(const std::string& path) { return Count(path, "/Type /Page"); }
int PdfImages(const std::string& path) { return Count(path, "/Subtype /Image"); }

TEST(ActualSize, PrintsThePageToAPdfFile) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(1, 400, 600);
    f.C<QLineEdit>(1005)->setText("1");
    f.dialog->OnActualSize();
    CViewWnd* viewer = f.dialog->Viewer();
    ASSERT_NE(viewer, nullptr);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string out = f.save.file("page.pdf");
    printer.setOutputFileName(QString::fromStdString(out));
    bool sawPrintingDialog = false;
    // PrintPages calls this while the job runs, the one moment at which the Printing dialog can be
    // seen. The result is kept in a local variable and checked after the job, when the dialog is
    // gone.
    viewer->onPrinting = [&] {
        sawPrintingDialog = viewer->printingDialog && viewer->printingDialog->isVisible() && !viewer->isEnabled();
    };
    // The result is 1 for a job that was started; a printer that does not start gives 0.
    EXPECT_EQ(viewer->PrintPages(printer), 1);
    EXPECT_TRUE(sawPrintingDialog);
    EXPECT_TRUE(viewer->isEnabled());
    // The pointer has to be cleared after the job, as it is also what tells whether a Printing
    // dialog is open.
    EXPECT_EQ(viewer->printingDialog, nullptr);
    EXPECT_EQ(PdfPages(out), 1);
    // The whole page goes out as a single image.
    EXPECT_EQ(PdfImages(out), 1);
    viewer->close();
    QApplication::processEvents();
}

TEST(ActualSize, CancelInThePrintingDialogStopsTheJob) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(1, 400, 600);
    f.C<QLineEdit>(1005)->setText("1");
    f.dialog->OnActualSize();
    CViewWnd* viewer = f.dialog->Viewer();
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    const std::string out = f.save.file("cancelled.pdf");
    printer.setOutputFileName(QString::fromStdString(out));
    // The cancel comes from within the job, at a point before the page is drawn, which is why the
    // file ends up without an image.
    viewer->onPrinting = [&] { viewer->printingDialog->OnCancel(); };
    // A cancelled job still returns 1, because it did start. What tells it from a finished one is
    // printCancel.
    EXPECT_EQ(viewer->PrintPages(printer), 1);
    EXPECT_TRUE(viewer->printCancel);
    EXPECT_TRUE(viewer->isEnabled()) << "the Printing dialog enables its parent";
    EXPECT_EQ(PdfImages(out), 0) << "the page is not drawn";
    viewer->close();
    QApplication::processEvents();
}

// Without a printer, Print tells the user so instead of offering a print
// dialog whose Print button does nothing.
TEST(ActualSize, PrintWithoutAPrinterSaysSo) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(1, 400, 600);
    f.C<QLineEdit>(1005)->setText("1");
    int printDialogs = 0;
    // Answers the dialogs that open during the test. Print dialogs are counted, so that the checks
    // can show that none was offered.
    uitest::DialogAnswers answers([&](QDialog& d) {
        if (dynamic_cast<QPrintDialog*>(&d)) ++printDialogs;
        return static_cast<int>(QDialog::Accepted);
    });
    f.dialog->OnActualSize();
    CViewWnd* viewer = f.dialog->Viewer();
    ASSERT_NE(viewer, nullptr);

    // The system's own answer, when it has no printer, and a stand-in for it otherwise.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        // This part runs just on machines without a printer, where the viewer's own check can be
        // tried unchanged.
        viewer->OnPrint();
        EXPECT_EQ(printDialogs, 0);
        EXPECT_TRUE(f.messages.Showed(MSG_NO_PRINTER));
        // The record is emptied so that the next check can be met just by a message from the
        // second call.
        f.messages.shown.clear();
    }
    // Replacing the check makes the outcome the same on machines that do have a printer.
    viewer->printerAvailable = [] { return false; };
    viewer->OnPrint();
    EXPECT_EQ(printDialogs, 0);
    EXPECT_TRUE(f.messages.Showed(MSG_NO_PRINTER));
    EXPECT_TRUE(viewer->isEnabled());

    // A printer that refuses to start is named, and the viewer stays usable.
    f.messages.shown.clear();
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The folder "missing" is not created, so the PDF file cannot be opened and the print job
    // fails to start.
    const std::string out = f.save.path() + "/missing/page.pdf";
    printer.setOutputFileName(QString::fromStdString(out));
    EXPECT_EQ(viewer->PrintPages(printer), 0);
    // The output path takes the place of "%1" in the message, so the user sees which printer or
    // file refused.
    EXPECT_TRUE(f.messages.Showed(MSG_PRINT_NOT_STARTED, out));
    EXPECT_TRUE(viewer->isEnabled());
    EXPECT_EQ(viewer->printingDialog, nullptr);
    viewer->close();
    QApplication::processEvents();
}

// The width and height of the first page box of a PDF file.
QSizeF PdfMediaBox(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const size_t at = s.find("/MediaBox");
    // A default QSizeF is -1 by -1, so a file without a page box also fails a check for width
    // greater than height.
    if (at == std::string::npos) return QSizeF();
    // The box is written as two opposite corners, x0 y0 x1 y1, after the bracket. "[0 0 842 595]"
    // gives a size of 842 by 595.
    std::istringstream box(s.substr(s.find('[', at) + 1));
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    box >> x0 >> y0 >> x1 >> y1;
    return QSizeF(x1 - x0, y1 - y0);
}

TEST(ActualSize, PrintSetupChoosesThePrinterThatPrintUsesInLaterViewers) {
    DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    f.Scan(1, 400, 600);
    f.C<QLineEdit>(1005)->setText("1");
    const std::string out = f.save.file("setup.pdf");
    int setups = 0, prints = 0;
    // One handler answers both dialogs, telling them apart by type. Page setup changes the printer
    // it was given and is accepted; the print dialog must then show the same choices. A dialog of
    // another type is rejected.
    uitest::DialogAnswers answers([&](QDialog& d) {
        if (auto* setup = dynamic_cast<QPageSetupDialog*>(&d)) {
            ++setups;
            setup->printer()->setOutputFormat(QPrinter::PdfFormat);
            setup->printer()->setOutputFileName(QString::fromStdString(out));
            setup->printer()->setPageOrientation(QPageLayout::Landscape);
            return static_cast<int>(QDialog::Accepted);
        }
        if (auto* print = dynamic_cast<QPrintDialog*>(&d)) {
            ++prints;
            EXPECT_EQ(print->printer()->pageLayout().orientation(), QPageLayout::Landscape);
            EXPECT_EQ(print->printer()->outputFileName(), QString::fromStdString(out));
            return static_cast<int>(QDialog::Accepted);
        }
        return static_cast<int>(QDialog::Rejected);
    });

    f.dialog->OnActualSize();
    CViewWnd* viewer = f.dialog->Viewer();
    ASSERT_NE(viewer, nullptr);
    QAction* setup = nullptr;
    // The command is found by its control id and run through its action, so the test covers the
    // link between the action and the handler too.
    for (QAction* action : viewer->actions())
        if (action->property("controlId").toInt() == 32771) setup = action;
    ASSERT_NE(setup, nullptr) << "the frame takes the Print Setup command";
    setup->trigger();
    EXPECT_EQ(setups, 1);
    // The first viewer is closed before printing, so the chosen printer settings have to outlive
    // the viewer in which they were made.
    viewer->close();
    QApplication::processEvents();

    // A later viewer prints with what Print Setup chose.
    f.dialog->OnActualSize();
    // The pointer is fetched again because the old one belongs to the viewer that was closed.
    viewer = f.dialog->Viewer();
    ASSERT_NE(viewer, nullptr);
    viewer->OnPrint();
    EXPECT_EQ(prints, 1);
    EXPECT_EQ(PdfImages(out), 1);
    const QSizeF box = PdfMediaBox(out);
    // The page box in the file proves that the orientation reached the printed page and not just
    // the dialog.
    EXPECT_GT(box.width(), box.height()) << "landscape page";
    viewer->close();
    QApplication::processEvents();
}

}  // namespace
