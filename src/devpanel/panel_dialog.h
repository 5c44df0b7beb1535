// The device option panel: the SCSI target and the threshold slider of the
// scanner, shown inside a device page of the user interface.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "win32/types.h"

class ScannerInterface;
class QLineEdit;
class QSlider;
class QPushButton;

namespace devpanel {

// Control identifiers of the panel.
constexpr int kIdScsiTarget = 1027;
constexpr int kIdThresholdLabel = 1080;
constexpr int kIdThreshold = 1020;
constexpr int kIdLeftBitmap = 1105;
constexpr int kIdRightBitmap = 1106;
constexpr int kIdRestoreDefaults = 1067;

// Messages between the panel and the page that hosts it.
constexpr UINT kMsgFocusControl = 0x465;  // host -> panel: lParam is a control id
constexpr UINT kMsgStatusText = 0x469;    // panel -> host: lParam is the status text
constexpr UINT kMsgWrapTabOrder = 0x46E;  // host -> panel: wParam focus window, lParam next host control

constexpr uint32_t kCapThreshold = 0x1123;
constexpr int kDeviceControlScsiTarget = 103;

// Slider position <-> threshold value; 128 stays 128, the rest mirror.
int ThresholdToPosition(uint32_t value);
uint32_t PositionToThreshold(int position);

// The string of a control: the text before "\n" goes to the status bar, the
// text after it into the tooltip; an unknown control gives empty texts.
struct ControlTexts {
    QString status;
    QString tip;
};
ControlTexts TextsForControl(int controlId);

// Whether Shift is down; tests replace it.
using ShiftProbe = bool (*)();
void SetShiftProbe(ShiftProbe probe);

class PanelDialog : public QWidget {
    Q_OBJECT
public:
    PanelDialog(QWidget* parent, ScannerInterface* scanner);
    ~PanelDialog() override;

    // The control with that identifier, or null.
    QWidget* Control(int controlId) const;
    // The panel's first and last tab stops.
    QWidget* FirstTabStop() const;
    QWidget* LastTabStop() const;

    // The window procedure of the panel's HWND; also reachable through the
    // meta-object system by hosts that do not share the window registry.
    Q_INVOKABLE qintptr OnPanelMessage(uint message, quintptr wParam, qintptr lParam);

public slots:
    void OnInitDialog();
    void OnHScroll(int action);
    void OnCommand(int controlId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Every paint enables the slider again, reloads the slider-end pictures
    // with the current colours and sets the slider's range again.
    void paintEvent(QPaintEvent* event) override;

private:
    void OnNeedText(QWidget* control);
    void SetStaticBitmap(int controlId, int bitmapId);
    void MoveFocus(QWidget* control);
    QWidget* AddControl(QWidget* control, int controlId);

    ScannerInterface* scanner_;
    QLineEdit* target_ = nullptr;
    QSlider* slider_ = nullptr;
    QPushButton* restore_ = nullptr;
};

// The panel window of the last CreateUserInterface, or null.
PanelDialog* CurrentPanel();

}  // namespace devpanel
