/*
 * Builds the option panel as child widgets marked with control ids and keeps its slider in step
 * with the scanner's threshold. The constructor creates the controls, connects the signals and
 * ends in OnInitDialog, which reads the scanner and places the slider. User actions go through
 * OnHScroll and OnCommand to SetCapability, while messages from the host enter at OnPanelMessage
 * and only move the focus. Tooltip events pass the event filter to OnNeedText, which fills two
 * static text buffers, one shown as the tip and one posted to a window further up.
 */
#include "panel_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolTip>

#include <cstring>

#include "never_destroyed.h"
#include "qfui/pictures.h"
#include "scanner_interface.h"
#include "win32/window.h"

namespace devpanel {

namespace {

struct StringRow {
    int controlId;
    const char* text;
};

// Status text and tooltip of each control that has one.
constexpr StringRow kControlStrings[] = {
    {1011, "Adjusts exposure automatically.\nAuto Exposure"},
    {1020, "Specifies threshold.\nThreshold"},
    {1013, "Scan & Spooling"},
    {1010, "Spool Directory"},
    {1046, "brow..."},
    {1081, "Scans from the top page.\nAscending"},
    {1082, "Scans from the buttom page.\nDescending"},
    {1047, "Scan page by page"},
    {1049, "Applies halftoning to Black and White images.\nHalftone"},
    {1067, "Resets all settings to their defaults.\nRestore Defaults"},
};

// Controls of another device's panel that this one hides when it starts.
constexpr int kHiddenOnInit[] = {1043, 1011, 1077, 1081, 1082, 1047, 1049, 1023};

// Room for 79 characters and the terminator. A longer table string would be cut at its end, so the
// tooltip part would suffer first.
constexpr int kTextBuffer = 80;
// The host gets the address of the status text, so it outlives the post.
char statusText[kTextBuffer];
char tipText[kTextBuffer];

// A QPointer clears itself when the panel is deleted, so CurrentPanel then gives null and not a
// dangling address.
QPointer<PanelDialog>& currentPanel = NeverDestroyed<QPointer<PanelDialog>>();

bool QueryShift() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }
// Never null, because SetShiftProbe puts QueryShift back when it is given null; OnPanelMessage
// calls it without a check.
ShiftProbe shiftProbe = &QueryShift;

bool IsStatic(QWidget* w) { return qobject_cast<QLabel*>(w) != nullptr; }

// The handle is only compared with the addresses of existing widgets and is not dereferenced, so a
// stale or foreign handle gives null.
QWidget* LiveWidget(HWND window) {
    auto* candidate = reinterpret_cast<QWidget*>(window);
    if (!candidate || !qApp) return nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (w == candidate) return w;
    return nullptr;
}

}  // namespace

// The scale is mirrored: threshold 0 is position 255 and threshold 100 is position 155. 128 is
// exempt so that the default keeps its number; 127 mirrors to 128 as well, so both thresholds
// share that position.
int ThresholdToPosition(uint32_t value) { return value == 128 ? 128 : 255 - static_cast<int>(value); }

// Position 200 gives 55, and both 127 and 128 give 128. The position must lie in 0 to 255, which
// the slider's range ensures, or the unsigned result wraps.
uint32_t PositionToThreshold(int position) { return position == 128 ? 128u : static_cast<uint32_t>(255 - position); }

ControlTexts TextsForControl(int controlId) {
    char text[kTextBuffer] = "";
    for (const StringRow& row : kControlStrings)
        if (row.controlId == controlId) {
            std::strncpy(text, row.text, kTextBuffer - 1);
            // strncpy adds no terminator when the source fills the whole count, so the last byte
            // is set here.
            text[kTextBuffer - 1] = '\0';
        }
    const QString all = QString::fromLatin1(text);
    const qsizetype cut = all.indexOf(QLatin1Char('\n'));
    // A string without a line break serves as both texts: 1013 gives "Scan & Spooling" twice. An
    // unknown id leaves the buffer empty and gives two empty texts.
    if (cut < 0) return {all, all};
    return {all.left(cut), all.mid(cut + 1)};
}

void SetShiftProbe(ShiftProbe probe) { shiftProbe = probe ? probe : &QueryShift; }

PanelDialog* CurrentPanel() { return currentPanel.data(); }

// The controls are children of the panel, so Qt deletes them with it and the raw member pointers
// need no clean-up.
PanelDialog::PanelDialog(QWidget* parent, ScannerInterface* scanner) : QWidget(parent), scanner_(scanner) {
    setObjectName(QStringLiteral("devpanel"));
    resize(255, 382);

    auto* scsiLabel = new QLabel(QStringLiteral("SCSI ID :"), this);
    scsiLabel->setGeometry(12, 14, 60, 20);
    target_ = static_cast<QLineEdit*>(AddControl(new QLineEdit(this), kIdScsiTarget));
    target_->setReadOnly(true);
    target_->setGeometry(80, 12, 60, 22);
    AddControl(new QLabel(QStringLiteral("&Threshold :"), this), kIdThresholdLabel)->setGeometry(12, 50, 120, 20);
    AddControl(new QLabel(this), kIdLeftBitmap)->setGeometry(12, 78, 16, 16);
    slider_ = static_cast<QSlider*>(AddControl(new QSlider(Qt::Horizontal, this), kIdThreshold));
    slider_->setTickPosition(QSlider::TicksBelow);
    slider_->setGeometry(32, 72, 190, 30);
    // Finds the label by the name AddControl built from kIdThresholdLabel. The label must already
    // exist, as the result is used unchecked; as its buddy, the slider gets the focus from the
    // label's mnemonic.
    findChild<QLabel*>(QStringLiteral("ctl1080"))->setBuddy(slider_);
    AddControl(new QLabel(this), kIdRightBitmap)->setGeometry(226, 78, 16, 16);
    restore_ = static_cast<QPushButton*>(AddControl(new QPushButton(QStringLiteral("&Restore Defaults"), this),
                                                    kIdRestoreDefaults));
    restore_->setGeometry(12, 120, 130, 26);

    // Controls of another device's panel: the eight hidden on start and the
    // ones the template never shows.
    AddControl(new QLineEdit(this), 1043);
    AddControl(new QCheckBox(QStringLiteral("&Auto Exposure"), this), 1011);
    AddControl(new QLabel(QStringLiteral("Scan Order :"), this), 1077);
    AddControl(new QRadioButton(QStringLiteral("Asc&ending"), this), 1081);
    AddControl(new QRadioButton(QStringLiteral("Desce&nding"), this), 1082);
    AddControl(new QCheckBox(QStringLiteral("S&can page by page"), this), 1047);
    AddControl(new QCheckBox(QStringLiteral("Apply &Halftone to Black and White Image"), this), 1049);
    AddControl(new QLabel(this), 1023);
    const std::pair<int, QWidget*> never[] = {
        {1074, new QLabel(QStringLiteral("0"), this)},
        {1075, new QLabel(QStringLiteral("128"), this)},
        {1076, new QLabel(QStringLiteral("255"), this)},
        {1013, new QGroupBox(QStringLiteral("Scan && Sp&ooling"), this)},
        {1050, new QLabel(QStringLiteral("Spool &Directory :"), this)},
        {1010, new QComboBox(this)},
        {1046, new QPushButton(QStringLiteral("&Browse..."), this)},
        {1078, new QLabel(this)},
    };
    // An explicit hide outlasts the panel's own show(), so these stay out of sight without being
    // listed in kHiddenOnInit.
    for (const auto& [id, w] : never) AddControl(w, id)->setVisible(false);

    // actionTriggered reports user actions and not setValue, so placing the slider from code
    // writes nothing to the scanner.
    connect(slider_, &QSlider::actionTriggered, this, &PanelDialog::OnHScroll);
    // sliderReleased carries no action, so SliderMove is passed to get past the SliderNoAction
    // test and send the final position.
    connect(slider_, &QSlider::sliderReleased, this, [this] { OnHScroll(QSlider::SliderMove); });
    connect(restore_, &QPushButton::clicked, this, [this] { OnCommand(kIdRestoreDefaults); });

    // Must come last: it uses target_ and slider_ and looks controls up by id.
    OnInitDialog();
}

PanelDialog::~PanelDialog() = default;

QWidget* PanelDialog::AddControl(QWidget* control, int controlId) {
    control->setProperty("controlId", controlId);
    control->setObjectName(QStringLiteral("ctl%1").arg(controlId));
    // Labels get no filter, so hovering over one never reaches OnNeedText.
    if (!IsStatic(control)) control->installEventFilter(this);
    return control;
}

QWidget* PanelDialog::Control(int controlId) const {
    // A missing property converts to 0, so isValid keeps widgets that did not come through
    // AddControl from matching id 0.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("controlId").isValid() && w->property("controlId").toInt() == controlId) return w;
    return nullptr;
}

void PanelDialog::OnInitDialog() {
    currentPanel = this;

    // Left open when the driver does not answer: an empty field rather than an undefined number.
    int32_t target = 0;
    // A return of 0 counts as success; the 4 is the size of target in bytes.
    if (scanner_ && scanner_->DeviceControl(kDeviceControlScsiTarget, nullptr, 0, &target, 4) == 0)
        target_->setText(QString::number(target));
    else
        target_->clear();

    for (int id : kHiddenOnInit)
        if (QWidget* w = Control(id)) w->hide();

    slider_->setEnabled(true);
    slider_->setRange(0, 255);
    slider_->setTickInterval(32);
    slider_->setPageStep(32);

    uint32_t value = 128;
    if (scanner_ && scanner_->GetCapabilityValue(kCapThreshold, &value) == 0) {
        // The value just read is written back unchanged, before the slider shows it.
        scanner_->SetCapability(kCapThreshold, value);
    } else {
        value = 128;  // nothing read: the default, and nothing written back
    }
    // Keeps the slider silent while code places the handle; the block lasts to the end of the
    // function.
    const QSignalBlocker block(slider_);
    slider_->setValue(ThresholdToPosition(value));
}

void PanelDialog::OnHScroll(int action) {
    if (action == QSlider::SliderNoAction) return;
    // actionTriggered comes before the move is applied; sliderPosition already holds it.
    const int position = slider_->sliderPosition();
    if (scanner_) scanner_->SetCapability(kCapThreshold, PositionToThreshold(position));
}

void PanelDialog::MoveFocus(QWidget* control) {
    // Nothing is queued for a null control, such as an unknown id, or for one that already holds
    // the window's focus.
    if (!control || control == window()->focusWidget()) return;
    // The focus moves only when the event loop runs again, and the control may be gone by then;
    // the guarded pointer then reads null.
    QPointer<QWidget> guarded(control);
    QMetaObject::invokeMethod(
        control, [guarded] { if (guarded) guarded->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
}

void PanelDialog::OnCommand(int controlId) {
    if (controlId == kIdThreshold) {
        MoveFocus(slider_);
    } else if (controlId == kIdRestoreDefaults) {
        MoveFocus(restore_);
        if (scanner_) scanner_->SetCapability(kCapThreshold, 128);
        const QSignalBlocker block(slider_);
        // 128 is the same number on both scales, so the scanner and the slider take it without
        // conversion.
        slider_->setValue(128);
        restore_->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* PanelDialog::FirstTabStop() const {
    // The focus chain is a ring through the whole window, so it also passes the host's widgets;
    // isAncestorOf skips those and the walk ends back at the panel. isVisibleTo(this) leaves out
    // hidden controls even while the panel itself is not shown.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this))
            return w;
    return nullptr;
}

QWidget* PanelDialog::LastTabStop() const {
    QWidget* last = nullptr;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this))
            last = w;
    return last;
}

qintptr PanelDialog::OnPanelMessage(uint message, quintptr wParam, qintptr lParam) {
    if (message == kMsgFocusControl) {
        MoveFocus(Control(static_cast<int>(lParam)));
    } else if (message == kMsgWrapTabOrder) {
        QWidget* first = FirstTabStop();
        QWidget* last = LastTabStop();
        const bool shift = shiftProbe();
        const auto w = reinterpret_cast<HWND>(wParam);
        const auto h = reinterpret_cast<HWND>(lParam);
        // Equal handles mean the focus enters the panel: Tab lands on the first stop, Shift+Tab on
        // the last. Otherwise the focus leaves for lParam, but only from the last stop, or from
        // the first with Shift down.
        if (w == h) {
            if (QWidget* target = shift ? last : first) target->setFocus(Qt::TabFocusReason);
        } else if ((shift && w == reinterpret_cast<HWND>(first)) || (!shift && w == reinterpret_cast<HWND>(last))) {
            if (QWidget* next = LiveWidget(h)) next->setFocus(Qt::TabFocusReason);
        }
    }
    return 0;
}

void PanelDialog::OnNeedText(QWidget* control) {
    const ControlTexts texts = TextsForControl(control->property("controlId").toInt());
    // The copies stop at 79 bytes, so the last byte of each static buffer keeps its initial zero
    // and the text stays terminated.
    std::strncpy(tipText, texts.tip.toLatin1().constData(), kTextBuffer - 1);
    std::strncpy(statusText, texts.status.toLatin1().constData(), kTextBuffer - 1);
    QWidget* parent = control->parentWidget();
    QWidget* grand = parent ? parent->parentWidget() : nullptr;
    // For a direct child of the panel this is the parent of the panel's host. With fewer levels
    // nothing is posted, but the tooltip still appears.
    QWidget* great = grand ? grand->parentWidget() : nullptr;
    // The message carries the buffer's address, so the next tooltip overwrites a text that has not
    // been read yet.
    if (great) PostMessageA(reinterpret_cast<HWND>(great), kMsgStatusText, 0, reinterpret_cast<LPARAM>(statusText));
}

void PanelDialog::SetStaticBitmap(int controlId, int bitmapId) {
    auto* label = qobject_cast<QLabel*>(Control(controlId));
    if (!label) return;
    // Loaded again only for new colours: a label that changes repaints the
    // panel, and the paint would come back here.
    const QString key = QStringLiteral("%1/%2").arg(bitmapId).arg(palette().cacheKey());
    if (label->property("pictureKey").toString() == key) return;
    // Stored before the pixmap is set, so a paint that follows finds the key and stops. The
    // label's size is not in the key, so a resize alone loads nothing.
    label->setProperty("pictureKey", key);
    label->setPixmap(qfui::Picture(bitmapId, palette(), label->size()));
}

void PanelDialog::paintEvent(QPaintEvent* event) {
    slider_->setEnabled(true);
    SetStaticBitmap(kIdLeftBitmap, 141);
    SetStaticBitmap(kIdRightBitmap, 139);
    slider_->setRange(0, 255);
    QWidget::paintEvent(event);
}

bool PanelDialog::eventFilter(QObject* watched, QEvent* event) {
    auto* control = qobject_cast<QWidget*>(watched);
    if (control && event->type() == QEvent::ToolTip) {
        // Must run before showText, which reads the tipText filled here.
        OnNeedText(control);
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), QString::fromLatin1(tipText), control);
        // Consumes the event, so Qt's own tooltip handling does not run for the control.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace devpanel
