// The edit controls and the small dialogs.
#include <QListWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "small_dialogs.h"
#include "ui_fixture.h"

namespace {

using namespace batchscan;

// The presses carry key code 0, so the widget can go only by the event's text. sendEvent returns
// once the widget has handled the press, so no event loop is needed.
void Type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

TEST(DigitEdit, TakesDigitsAndBackspaceOnly) {
    uitest::App();
    CDigitEdit edit;
    // With both allow flags left alone, only 5 and 9 of these seven characters get through; the
    // backspace below then takes the 9.
    Type(&edit, "a -.5x9");
    EXPECT_EQ(edit.text(), "59");
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, "\b");
    QApplication::sendEvent(&edit, &backspace);
    EXPECT_EQ(edit.text(), "5");
    edit.allowMinus = true;
    edit.allowDecimal = true;
    // The minus is taken even behind the 5, while the letter is still dropped. The separator comes
    // from the edit itself, so the test holds whichever one it uses.
    Type(&edit, QString("-") + edit.decimalSeparator + "a");
    EXPECT_EQ(edit.text(), QString("5-") + edit.decimalSeparator);
}

TEST(DigitEdit, TabMovesTheFocusBothWays) {
    uitest::App();
    QDialog d;
    auto* layout = new QVBoxLayout(&d);
    // Qt's tab chain follows the order in which the children were created, so digits sits between
    // first and last.
    auto* first = new QLineEdit(&d);
    auto* digits = new CDigitEdit(&d);
    auto* last = new QLineEdit(&d);
    for (QWidget* w : std::initializer_list<QWidget*>{first, digits, last}) layout->addWidget(w);
    d.show();
    // A widget reports hasFocus() only inside the active window, so the dialog is activated before
    // the focus is set.
    QApplication::setActiveWindow(&d);
    digits->setFocus();
    // The tab arrives with a character as its text; it has to move the focus and leave the edit
    // empty.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QApplication::sendEvent(digits, &tab);
    EXPECT_TRUE(last->hasFocus());
    EXPECT_EQ(digits->text(), "");
    digits->setFocus();
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier, "");
    QApplication::sendEvent(digits, &backtab);
    EXPECT_TRUE(first->hasFocus());
}

TEST(SmallDialogs, ClearConfirmationDefaultsToCancel) {
    uitest::App();
    CClearConfirmDlg d;
    EXPECT_EQ(d.windowTitle(), "Lumivue Utility");
    d.show();
    QApplication::setActiveWindow(&d);
    auto* cancel = Control<QPushButton>(&d, 2);
    EXPECT_TRUE(cancel->isDefault());
    EXPECT_FALSE(Control<QPushButton>(&d, 1)->isDefault());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    // QDialog answers Return by clicking its default button, here button 2, which rejects.
    QApplication::sendEvent(&d, &enter);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(Control<QLabel>(&d, 1098) == nullptr);
}

TEST(SmallDialogs, OverwriteShowsTheNameAndProceedsByDefault) {
    uitest::App();
    COverwriteDlg d;
    std::snprintf(d.fileName, sizeof d.fileName, "%s", "/data/Doc001.tif");
    d.show();
    EXPECT_EQ(Control<QLabel>(&d, 1089)->text(), "/data/Doc001.tif");
    EXPECT_TRUE(Control<QPushButton>(&d, 1)->isDefault());
    EXPECT_EQ(Control<QPushButton>(&d, 1)->text(), "Proceed");
    Control<QPushButton>(&d, 2)->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST(SmallDialogs, PrintingCancelSetsTheFlagAndEnablesTheParent) {
    uitest::App();
    QWidget parent;
    // Starting from a disabled parent makes the enabling below the dialog's own doing. parent and
    // cancel are declared before d, so they outlive the dialog that was given their addresses.
    parent.setEnabled(false);
    bool cancel = false;
    CPrintingDlg d(&parent, &cancel);
    EXPECT_EQ(Control<QLabel>(&d, 1083)->text(), "Now Printing...");
    d.show();
    Control<QPushButton>(&d, 2)->click();
    EXPECT_TRUE(cancel);
    EXPECT_TRUE(parent.isEnabled());
    EXPECT_FALSE(d.isVisible());
}

TEST(SmallDialogs, ScanAreaFieldsUnitsAndSource) {
    uitest::App();
    // 7 matches neither unit and falls back to inch, as 0 does; only 1 opens on cm.
    for (int units : {0, 1, 7}) {
        CScanAreaDlg d(nullptr, "1240", "1754", units, "QF90");
        EXPECT_EQ(Control<QLineEdit>(&d, 1043)->text(), "0");
        EXPECT_EQ(Control<QLineEdit>(&d, 1044)->text(), "0");
        EXPECT_EQ(Control<QLineEdit>(&d, 1045)->text(), "1240");
        EXPECT_EQ(Control<QLineEdit>(&d, 1033)->text(), "1754");
        auto* list = Control<QComboBox>(&d, 1046);
        EXPECT_EQ(list->itemText(0), "inch");
        EXPECT_EQ(list->itemText(1), "cm");
        EXPECT_EQ(list->currentText(), units == 1 ? "cm" : "inch");
        EXPECT_TRUE(Control<QPushButton>(&d, 1038)->isHidden());
        d.onChangeSource = [] { return std::string("Other Source"); };
        d.OnChangeSource();
        EXPECT_EQ(Control<QListWidget>(&d, 1037)->item(0)->text(), "Other Source");
        list->setCurrentIndex(1);
        // accept() carries the chosen row into units, so 0 and 7 both end as 1 here.
        d.accept();
        EXPECT_EQ(d.units, 1);
    }
}

TEST(SmallDialogs, ScanAreaChoiceCarriesToTheNextOpening) {
    uitest::DialogFixture f;
    ASSERT_EQ(f.startResult, 0);
    std::vector<QString> opened;
    // Runs in place of each modal dialog: notes the unit shown at opening, then picks cm and
    // accepts. The first opening's choice must therefore be what the second one shows.
    uitest::DialogAnswers answers([&](QDialog& d) {
        auto* list = Control<QComboBox>(&d, 1046);
        opened.push_back(list->currentText());
        EXPECT_EQ(Control<QLineEdit>(&d, 1045)->text(), "0");
        list->setCurrentIndex(1);
        d.accept();
        return d.result();
    });
    f.dialog->OnScanArea();
    f.dialog->OnScanArea();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], "cm");
    EXPECT_EQ(f.dialog->UnitsChoice(), 1);
}

}  // namespace
