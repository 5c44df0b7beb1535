/*
 * Builds throwaway Qt windows, shows them without putting them on the screen, paints each into an
 * image and destroys them. Two builders make a dialog and a main window filled with controls, one
 * helper does the showing and painting, and the entry function runs them in a fixed order with the
 * caller's callback after each piece. Nothing outlives the call: parents own the controls, and the
 * entry function deletes the two top windows.
 */
#include "tpm_window_warmup.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shows a window as Qt shows one (its platform window, the accessibility
// events of showing) without putting it on the screen, then paints it and
// its children into an image: the style's caches and the fonts fill as for
// a window the user sees.
void ShowAndPaintOffScreen(QWidget* widget) {
  // The attribute has to be set before show(), which would otherwise map the window on the
  // display.
  widget->setAttribute(Qt::WA_DontShowOnScreen);
  widget->show();
  (void)QAccessible::queryAccessibleInterface(widget);
  // A QImage with a zero side is null and cannot be painted on, so each side is at least 1: a 0 x
  // 40 widget gets a 1 x 40 image.
  QImage image(widget->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, and render() blends over what is there.
  image.fill(Qt::transparent);
  widget->render(&image);
}

// The kinds of control the source's windows hold, on two pages of a dialog.
QDialog* MakeDialog() {
  auto* dialog = new QDialog;
  auto* tabs = new QTabWidget(dialog);
  // The page starts without a parent; addTab below hands it to the tab widget, and the layout does
  // the same for each control, so deleting the dialog frees them all.
  auto* first = new QWidget;
  auto* layout = new QVBoxLayout(first);
  auto* combo = new QComboBox;
  combo->addItems({"Black and White", "Halftone", "Text"});
  layout->addWidget(combo);
  auto* editable = new QComboBox;
  editable->setEditable(true);
  editable->addItem("200");
  layout->addWidget(editable);
  layout->addWidget(new QLabel("Resolution"));
  auto* edit = new QLineEdit("8.50");
  edit->setFrame(true);
  layout->addWidget(edit);
  layout->addWidget(new QSlider(Qt::Horizontal));
  layout->addWidget(new QSlider(Qt::Vertical));
  layout->addWidget(new QScrollBar(Qt::Horizontal));
  layout->addWidget(new QScrollBar(Qt::Vertical));
  auto* group = new QGroupBox("Orientation");
  auto* groupLayout = new QHBoxLayout(group);
  auto* portrait = new QRadioButton("Portrait");
  portrait->setChecked(true);
  groupLayout->addWidget(portrait);
  groupLayout->addWidget(new QRadioButton("Landscape"));
  layout->addWidget(group);
  auto* check = new QCheckBox("Mirror Image");
  check->setChecked(true);
  layout->addWidget(check);
  auto* scan = new QPushButton("Scan");
  scan->setDefault(true);
  layout->addWidget(scan);
  auto* tool = new QToolButton;
  tool->setIcon(dialog->style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  layout->addWidget(tool);
  tabs->addTab(first, "Main");
  auto* second = new QWidget;
  auto* secondLayout = new QVBoxLayout(second);
  auto* list = new QListWidget;
  list->addItems({"A4", "Letter"});
  list->setCurrentRow(0);
  secondLayout->addWidget(list);
  auto* spin = new QSpinBox;
  spin->setRange(1, 100);
  secondLayout->addWidget(spin);
  auto* progress = new QProgressBar;
  progress->setValue(40);
  secondLayout->addWidget(progress);
  auto* frame = new QFrame;
  frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  secondLayout->addWidget(frame);
  tabs->addTab(second, "Settings");
  auto* outer = new QVBoxLayout(dialog);
  outer->addWidget(tabs);
  return dialog;
}

// A main window with a tool bar, a menu and a status line, as the frame has.
QMainWindow* MakeFrame() {
  auto* frame = new QMainWindow;
  auto* tools = frame->addToolBar("Tools");
  // The tool bar owns this action; the menu below only refers to it, so both show one object and
  // it is freed once, with the frame.
  QAction* help = tools->addAction(frame->style()->standardIcon(QStyle::SP_DialogHelpButton), "Help");
  QMenu* menu = frame->menuBar()->addMenu("File");
  menu->addAction(help);
  frame->statusBar()->showMessage("Ready");
  auto* preview = new QLabel;
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::white);
  {
    // The block ends the painter before the label takes the pixmap.
    QPainter painter(&pixmap);
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    // With a pen one pixel wide the outline runs from 4 to 24 on both axes, inside the 32 x 32
    // pixmap.
    painter.drawRect(4, 4, 20, 20);
    painter.drawText(2, 30, "A");
  }
  preview->setPixmap(pixmap);
  frame->setCentralWidget(preview);
  return frame;
}

}  // namespace

void TpmWarmUpWindowThread(const std::function<void()>& afterEachStep) {
  QDialog* dialog = MakeDialog();
  afterEachStep();
  ShowAndPaintOffScreen(dialog);
  afterEachStep();
  QMainWindow* frame = MakeFrame();
  afterEachStep();
  ShowAndPaintOffScreen(frame);
  afterEachStep();
  // front() needs a non-empty menu bar, which MakeFrame guarantees with its File menu. The frame
  // owns that menu, so it is hidden later but not deleted here.
  QMenu* menu = frame->menuBar()->actions().front()->menu();
  ShowAndPaintOffScreen(menu);
  afterEachStep();
  // The box is shown with show(), not exec(), so no nested event loop waits for an answer. It
  // lives on the stack and is destroyed on return, after the last callback.
  QMessageBox box(QMessageBox::Critical, "Lumivue", "Scan is canceled.", QMessageBox::Ok | QMessageBox::Cancel);
  ShowAndPaintOffScreen(&box);
  afterEachStep();
  QFontMetrics metrics(dialog->font());
  (void)metrics.horizontalAdvance("Scanning Area");
  // A list's contents change as the window fills: the events that tell it.
  auto* combo = dialog->findChild<QComboBox*>();
  // MakeDialog puts combo boxes in the dialog, so the search finds one. The dialog is still shown
  // here, so the change reaches a visible control.
  combo->clear();
  combo->addItem("100");
  combo->setCurrentIndex(0);
  afterEachStep();
  // All windows are hidden while their pointers are still valid; deleting the frame also destroys
  // the menu.
  box.hide();
  menu->hide();
  frame->hide();
  dialog->hide();
  delete frame;
  delete dialog;
  afterEachStep();
}
