/*
 * Runs the scanner settings panel inside a small host page, without a display or a device. The
 * fixture builds a page with a placeholder and a button, and the panel is created in the
 * placeholder through its exported function. Device calls end in the shared fake state, where a
 * test sets the answers before creating the panel and reads the recorded calls afterwards. What
 * the panel posts to the page is collected by the page's window procedure, and Pump has to run
 * before posted messages can be checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolTip>

#include <memory>
#include <string>
#include <vector>

#include "fake_scanner.h"
#include "panel_dialog.h"
#include "qfui/qfui.h"
#include "scanner_interface.h"
#include "win32/window.h"

// Declared by hand with C linkage, so the signature must be kept in step with the panel's
// definition. A null result means that no panel was made.
extern "C" HWND CreateUserInterface(HWND parent, int page, ScannerInterface* scanner);

namespace {

QApplication& App() {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static.
    static int argc = 1;
    static char name[] = "devpanel_tests";
    static char* argv[] = {name, nullptr};
    // The platform is read when the QApplication is constructed, so this has to be set before it.
    // The offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);  // lives until the process ends
    qfui::Install();
    return *app;
}

// A message as the page received it. The text is copied while the message is handled, since the
// pointer in lParam may not be valid later.
struct Recorded {
    UINT message;
    WPARAM wParam;
    std::string text;
};

// A device page: the page records what the panel posts to it; the panel
// goes into the placeholder inside it.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // The fake state is shared by all tests of the process, so answers and recorded calls of
        // the test before are dropped here.
        fake::State() = fake::Scanner{};
        page = std::make_unique<QWidget>();
        page->resize(400, 500);
        placeholder = new QWidget(page.get());
        placeholder->setGeometry(10, 10, 260, 390);
        next = new QPushButton(QStringLiteral("Next"), page.get());
        qfui::SetWindowProc(page.get(), [this](const MSG& msg) -> LRESULT {
            Recorded r{msg.message, msg.wParam, {}};
            // For this one message lParam is a pointer to a text; for others it must not be read
            // as one.
            if (msg.message == devpanel::kMsgStatusText) r.text = reinterpret_cast<const char*>(msg.lParam);
            posted.push_back(r);
            return 0;
        });
        page->show();
    }

    void TearDown() override {
        // Deleting the page also deletes its child widgets, the panel among them. It is done here,
        // while scanner and posted still exist, because the page's window procedure writes to
        // posted.
        page.reset();
        devpanel::SetShiftProbe(nullptr);
    }

    // The handle returned for the panel is the address of its widget, so it can be cast back. A
    // refused creation gives null.
    devpanel::PanelDialog* Create() {
        HWND h = CreateUserInterface(qfui::Hwnd(placeholder), 0, &scanner);
        return reinterpret_cast<devpanel::PanelDialog*>(h);
    }

    // Qt events run first, then the posted window messages, then the Qt events that handling those
    // messages has caused.
    static void Pump() {
        QApplication::processEvents();
        qfui::PumpMessages();
        QApplication::processEvents();
    }

    QSlider* Slider(devpanel::PanelDialog* p) { return qobject_cast<QSlider*>(p->Control(devpanel::kIdThreshold)); }

    // The panel is given this object's address, so it must live longer than the panel.
    ScannerInterface scanner{"QF-90", nullptr};
    std::unique_ptr<QWidget> page;
    QWidget* placeholder = nullptr;
    QPushButton* next = nullptr;
    std::vector<Recorded> posted;
};

TEST_F(PanelTest, OnlyPageZeroAndALiveParentMakeAPanel) {
    EXPECT_EQ(CreateUserInterface(qfui::Hwnd(placeholder), 1, &scanner), nullptr);
    EXPECT_EQ(CreateUserInterface(qfui::Hwnd(placeholder), -1, &scanner), nullptr);
    EXPECT_EQ(CreateUserInterface(nullptr, 0, &scanner), nullptr);
    // The address of a plain int is not null but belongs to no window, so checking the handle for
    // null is not enough.
    int notAWindow = 0;
    EXPECT_EQ(CreateUserInterface(reinterpret_cast<HWND>(&notAWindow), 0, &scanner), nullptr);
    // A refused call has to return before the device is asked for anything.
    EXPECT_TRUE(fake::State().deviceControlCodes.empty());
}

TEST_F(PanelTest, PanelFillsTheParentAndShowsTheScannerTarget) {
    fake::State().target = 5;
    devpanel::PanelDialog* panel = Create();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel, devpanel::CurrentPanel());
    EXPECT_EQ(panel->parentWidget(), placeholder);
    // The position is relative to the placeholder, so the panel starts at 0, 0 and takes its full
    // 260 by 390.
    EXPECT_EQ(panel->geometry(), QRect(0, 0, 260, 390));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(IsWindow(reinterpret_cast<HWND>(panel)), TRUE);

    // Creating the panel asks the device once, with code 103 and room for a 4-byte answer, which
    // is the target shown in control 1027.
    ASSERT_EQ(fake::State().deviceControlCodes, std::vector<int>{103});
    EXPECT_EQ(fake::State().deviceControlOutLengths, std::vector<int>{4});
    auto* target = qobject_cast<QLineEdit*>(panel->Control(1027));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->text(), QStringLiteral("5"));
    EXPECT_TRUE(target->isReadOnly());

    for (int id : {1027, 1080, 1020, 1105, 1106, 1067}) {
        ASSERT_NE(panel->Control(id), nullptr) << id;
        EXPECT_TRUE(panel->Control(id)->isVisible()) << id;
    }
    // These controls exist but are hidden, so code that looks them up by id still gets a widget.
    for (int id : {1043, 1011, 1077, 1081, 1082, 1047, 1049, 1023, 1074, 1075, 1076, 1013, 1050, 1010, 1046, 1078}) {
        ASSERT_NE(panel->Control(id), nullptr) << id;
        EXPECT_FALSE(panel->Control(id)->isVisible()) << id;
    }
    QSlider* slider = Slider(panel);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 255);
    EXPECT_EQ(slider->tickInterval(), 32);
    EXPECT_EQ(slider->pageStep(), 32);
    EXPECT_EQ(qobject_cast<QPushButton*>(panel->Control(1067))->text(), QStringLiteral("&Restore Defaults"));
}

TEST_F(PanelTest, ThresholdMapsBothWays) {
    struct Case { int position; uint32_t value; };
    // The scale is reversed: the value is 255 less the position, so 238 gives 17 and 200 gives 55.
    // The middle is an exception, where 128 stands for 128 and not for 127.
    for (const Case& c : {Case{128, 128}, Case{0, 255}, Case{255, 0}, Case{238, 17}, Case{200, 55}}) {
        EXPECT_EQ(devpanel::PositionToThreshold(c.position), c.value) << c.position;
        EXPECT_EQ(devpanel::ThresholdToPosition(c.value), c.position) << c.value;
    }
    // 255 - 127 is 128 as well, so positions 127 and 128 share one value. The way back from 128
    // leads to position 128.
    EXPECT_EQ(devpanel::PositionToThreshold(127), 128u);
}

TEST_F(PanelTest, SliderStartsFromTheDriverAndARefusedMoveStays) {
    fake::State().threshold = 17;
    devpanel::PanelDialog* panel = Create();
    QSlider* slider = Slider(panel);
    // 255 - 17 = 238.
    EXPECT_EQ(slider->value(), 238);
    // The value read is written back unchanged when the panel starts.
    EXPECT_EQ(fake::State().setThresholds, std::vector<uintptr_t>{17});

    fake::State().setResult = -7;
    slider->setSliderPosition(200);
    Pump();
    // The fake records the value before refusing it: 255 - 200 = 55. The slider is not moved back
    // after the refusal.
    EXPECT_EQ(fake::State().setThresholds.back(), 55u);
    EXPECT_EQ(slider->value(), 200);

    const size_t before = fake::State().setThresholds.size();
    // A page step of 32 takes the slider from 200 to 168, which is sent as 255 - 168 = 87. One
    // step must cause exactly one write, and it happens without pumping events.
    slider->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(fake::State().setThresholds.size(), before + 1);
    EXPECT_EQ(fake::State().setThresholds.back(), 255u - 168u);
}

TEST_F(PanelTest, RestoreDefaultsSetsTheMiddleAndFocusesTheButton) {
    fake::State().threshold = 17;
    // With writes refused, the slider must still go to the middle, so its position cannot depend
    // on the driver's answer.
    fake::State().setResult = -7;
    devpanel::PanelDialog* panel = Create();
    auto* restore = qobject_cast<QPushButton*>(panel->Control(1067));
    restore->click();
    Pump();
    EXPECT_EQ(fake::State().setThresholds.back(), 128u);
    EXPECT_EQ(Slider(panel)->value(), 128);
    // focusWidget names the child that holds the focus within this window, so the check does not
    // need the window to be active.
    EXPECT_EQ(page->focusWidget(), restore);
}

TEST_F(PanelTest, DriverThatDoesNotAnswerLeavesTheFieldsAtRest) {
    fake::State().targetResult = -26;
    fake::State().getResult = -26;
    // A value that would put the slider at 238 shows that a failed read is ignored; the slider
    // stays at 128.
    fake::State().threshold = 17;
    devpanel::PanelDialog* panel = Create();
    EXPECT_EQ(qobject_cast<QLineEdit*>(panel->Control(1027))->text(), QString());
    EXPECT_EQ(Slider(panel)->value(), 128);
    // Without a value read there is nothing to write back, so starting the panel must not change
    // the driver.
    EXPECT_TRUE(fake::State().setThresholds.empty());
}

TEST_F(PanelTest, HoveringPostsTheStatusTextToThePage) {
    devpanel::PanelDialog* panel = Create();
    QWidget* slider = Slider(panel);
    // The event is built by hand and sent straight to the slider, so no real mouse or hover delay
    // is needed.
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), slider->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(slider, &hover);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Threshold"));
    // The status text is posted and not sent, so it reaches the page once messages are pumped.
    Pump();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, devpanel::kMsgStatusText);
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(posted[0].text, "Specifies threshold.");
}

TEST_F(PanelTest, ControlStringsSplitAtTheLineBreak) {
    // The status text stands before the line break and the tip after it. A string without a break,
    // as for 1013, serves as both, and a control without a string gives two empty texts.
    struct Case { int id; const char* status; const char* tip; };
    for (const Case& c : {Case{1067, "Resets all settings to their defaults.", "Restore Defaults"},
                          Case{1082, "Scans from the buttom page.", "Descending"},
                          Case{1013, "Scan & Spooling", "Scan & Spooling"}, Case{1027, "", ""}}) {
        const devpanel::ControlTexts t = devpanel::TextsForControl(c.id);
        EXPECT_EQ(t.status, QString::fromLatin1(c.status)) << c.id;
        EXPECT_EQ(t.tip, QString::fromLatin1(c.tip)) << c.id;
    }
}

TEST_F(PanelTest, HostMovesTheFocusToAControl) {
    devpanel::PanelDialog* panel = Create();
    // The control's id travels in lParam. The message is posted here and sent below, as the panel
    // has to take both.
    PostMessageA(reinterpret_cast<HWND>(panel), devpanel::kMsgFocusControl, 0, devpanel::kIdRestoreDefaults);
    Pump();
    EXPECT_EQ(page->focusWidget(), panel->Control(devpanel::kIdRestoreDefaults));
    SendMessageA(reinterpret_cast<HWND>(panel), devpanel::kMsgFocusControl, 0, devpanel::kIdThreshold);
    Pump();
    EXPECT_EQ(page->focusWidget(), panel->Control(devpanel::kIdThreshold));
}

// At namespace scope, so that the probe's lambda can read it without a capture.
bool shiftDown = false;

TEST_F(PanelTest, TabOrderWrapsIntoAndOutOfThePanel) {
    // The panel asks this probe for the Shift key, so the test can switch direction without a
    // keyboard.
    devpanel::SetShiftProbe([] { return shiftDown; });
    devpanel::PanelDialog* panel = Create();
    QWidget* first = panel->FirstTabStop();
    QWidget* last = panel->LastTabStop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, panel->Control(1027));
    EXPECT_EQ(last, panel->Control(1067));
    const HWND h = qfui::Hwnd(next);

    // "from" is the control the focus is leaving, and a null "to" means that the focus must stay
    // where it is. Leaving the last tab stop forwards leads to the host's button; leaving it with
    // Shift held stays inside the panel and needs no wrap.
    struct Case { bool shift; QWidget* from; QWidget* to; const char* what; };
    const Case cases[] = {
        {false, next, first, "into the panel forwards"},
        {true, next, last, "into the panel backwards"},
        {false, last, next, "out of the last tab stop"},
        {true, first, next, "back out of the first tab stop"},
        {true, last, nullptr, "backwards from the last stays"},
        {false, first, nullptr, "forwards from the first stays"},
    };
    for (const Case& c : cases) {
        // The threshold slider is neither the first nor the last tab stop, so a focus that has not
        // moved can be told from each wrap target.
        panel->Control(devpanel::kIdThreshold)->setFocus();
        shiftDown = c.shift;
        // wParam carries the widget being left and lParam the host's next control, which is the
        // same button in each case.
        SendMessageA(reinterpret_cast<HWND>(panel), devpanel::kMsgWrapTabOrder, reinterpret_cast<WPARAM>(c.from),
                     reinterpret_cast<LPARAM>(h));
        Pump();
        EXPECT_EQ(page->focusWidget(), c.to ? c.to : panel->Control(devpanel::kIdThreshold)) << c.what;
    }
}

TEST_F(PanelTest, PaintingEnablesTheSliderAndResetsItsRange) {
    devpanel::PanelDialog* panel = Create();
    QSlider* slider = Slider(panel);
    // The slider is put into a wrong state on purpose; painting the panel has to bring back both
    // the enabled state and the range 0 to 255.
    slider->setEnabled(false);
    slider->setRange(10, 20);
    Pump();
    // repaint paints before it returns, so the checks can follow directly.
    panel->repaint();
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 255);
    // The slider ends show the darker and the brighter picture.
    for (int id : {devpanel::kIdLeftBitmap, devpanel::kIdRightBitmap}) {
        auto* label = qobject_cast<QLabel*>(panel->Control(id));
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->pixmap().isNull()) << id;
    }
}

}  // namespace
