/*
 * Puts Qt widgets behind the window handles and messages of the Win32 layer. Hwnd registers a
 * widget and uses its address as the handle; Widget and the backend callbacks look that address up
 * again in a map guarded by windowsLock. BackendWake queues PumpMessages on the GUI thread, which
 * drains the posted messages through the pre-translation filter and DispatchMessageA, while
 * BackendDispatch leads from a message to the procedure stored for its widget. Install has to run
 * on the GUI thread once the QApplication exists, because it records that thread's id before
 * handing over the callbacks. Wait cursors, dialog placement and help pages are handled here too.
 */
#include "qfui/qfui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "never_destroyed.h"
#include "win32/msgbox.h"
#include "win32/sync.h"

namespace qfui {

namespace {

// The QPointer turns null when the widget dies, so an entry that is still in the map but has a
// null widget counts as no window at all.
struct WindowEntry {
    QPointer<QWidget> widget;
    WindowProc procedure;
};

// Not recursive, and held for map access only. A window procedure must never run under it, since
// procedures may call Hwnd or Widget, which take it again.
std::mutex windowsLock;
std::unordered_map<QWidget*, WindowEntry>& windows = NeverDestroyed<std::unordered_map<QWidget*, WindowEntry>>();
std::atomic<DWORD> guiThreadId{0};
// True while a pump is queued on the GUI thread and has not begun, so a burst of posted messages
// costs one queued call.
std::atomic<bool> wakePending{false};
PreTranslate& preTranslate = NeverDestroyed<PreTranslate>();
std::atomic<bool> installed{false};
QfMessageBoxHandler previousHandler = nullptr;
void* previousContext = nullptr;
std::function<bool(const std::string&)>& helpOpener = NeverDestroyed<std::function<bool(const std::string&)>>();
// Nesting depth of the wait cursor calls; the override cursor is set on the step from 0 to 1 and
// removed on the step back to 0.
int waitDepth = 0;

bool OnGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

int ShowBox(HWND owner, const char* text, const char* caption, UINT type) {
    QWidget* parent = Widget(owner);
    QMessageBox box(parent ? parent->window() : nullptr);
    DialogChrome(&box);
    box.setWindowTitle(QString::fromLocal8Bit(caption ? caption : ""));
    box.setText(QString::fromLocal8Bit(text ? text : ""));
    switch (type & MB_ICONMASK) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    struct Button { QMessageBox::StandardButton button; int answer; };
    // Pairs each Qt button with the Win32 answer it stands for; the order matters, as the default
    // button is chosen by its index in this list.
    std::vector<Button> buttons;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (const Button& b : buttons) set |= b.button;
    box.setStandardButtons(set);
    // The default button bits hold an index in steps of 0x100: MB_YESNO with MB_DEFBUTTON2 gives
    // 0x100 >> 8 = 1, the No button. An index past the end, such as MB_DEFBUTTON4 on a two-button
    // box, falls back to the first button.
    const size_t def = ((type & MB_DEFMASK) >> 8) < buttons.size() ? ((type & MB_DEFMASK) >> 8) : 0;
    box.setDefaultButton(buttons[def].button);
    const int clicked = box.exec();
    for (const Button& b : buttons)
        if (b.button == clicked) return b.answer;
    // Closed without a button: the box's cancel answer, else its default.
    for (const Button& b : buttons)
        if (b.answer == IDCANCEL) return IDCANCEL;
    return buttons.size() == 1 ? buttons[0].answer : buttons[def].answer;
}

// Without a QApplication no box can be shown, so the call goes to the handler that was set before
// Install, or gets the default answer for its type. With one, the box runs on the GUI thread
// whichever thread asks, and the asking thread waits for the answer.
int MessageBoxHandler(HWND owner, const char* text, const char* caption, UINT type, void*) {
    if (!qApp) {
        if (previousHandler) return previousHandler(owner, text, caption, type, previousContext);
        return QfDefaultMessageBoxAnswer(type);
    }
    // Its words go to the error output too, as without a display: a log or
    // a terminal keeps what the user was told.
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    // Must be settled before the blocking call below: a blocking queued call from the GUI thread
    // to itself would deadlock.
    if (OnGuiThread()) return ShowBox(owner, text, caption, type);
    // Stands as the result if the queued call cannot be delivered.
    int answer = QfDefaultMessageBoxAnswer(type);
    const std::string t = text ? text : "", c = caption ? caption : "";
    QMetaObject::invokeMethod(
        qApp, [&] { answer = ShowBox(owner, t.c_str(), c.c_str(), type); }, Qt::BlockingQueuedConnection);
    return answer;
}

BOOL BackendIsWindow(HWND window) {
    std::lock_guard lock(windowsLock);
    auto it = windows.find(reinterpret_cast<QWidget*>(window));
    return it != windows.end() && !it->second.widget.isNull();
}

DWORD BackendThreadId(HWND) { return guiThreadId.load(); }

// Returns 0 for an unknown or dead window and for one that has no procedure yet.
LRESULT BackendDispatch(const MSG* msg) {
    WindowProc procedure;
    {
        std::lock_guard lock(windowsLock);
        auto it = windows.find(reinterpret_cast<QWidget*>(msg->hwnd));
        if (it == windows.end() || it->second.widget.isNull()) return 0;
        // Copied out so that the call below runs without the lock; the procedure may then look up,
        // register or replace windows, and even replace itself.
        procedure = it->second.procedure;
    }
    return procedure ? procedure(*msg) : 0;
}

// TRUE means the window was known, not that it is gone: deletion waits for the event loop, so code
// further up the stack can still use the widget. From another thread even the closing is only
// queued.
BOOL BackendDestroy(HWND window) {
    QWidget* widget = Widget(window);
    if (!widget) return FALSE;
    if (OnGuiThread()) {
        widget->close();
        widget->deleteLater();
    } else {
        // The widget may be destroyed before the queued call runs; the guard then reads null and
        // the call does nothing.
        QPointer<QWidget> guarded(widget);
        QMetaObject::invokeMethod(qApp, [guarded] {
            if (guarded) {
                guarded->close();
                guarded->deleteLater();
            }
        }, Qt::QueuedConnection);
    }
    return TRUE;
}

// Pumping waits of the window thread that are handling Qt events now. The
// application's own loop (PumpMessages with its pre-translation) never runs
// inside them: the wait dispatches the layer's messages itself, as a
// modal wait does, and the loop's turn comes when the wait is over.
int pumpingWaits = 0;  // window thread only

void BackendWake(DWORD threadId) {
    if (threadId != guiThreadId.load() || !qApp) return;
    // Only the caller that turns the flag from false to true queues a pump. The pump empties the
    // whole queue, so later messages need no call of their own.
    if (wakePending.exchange(true)) return;
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (pumpingWaits > 0) {
                // Cleared before the renewed wake, which would otherwise find the flag set, queue
                // nothing and leave the waiting messages without a pump.
                wakePending = false;
                BackendWake(guiThreadId.load());  // again once the wait is over
                return;
            }
            PumpMessages();
        },
        Qt::QueuedConnection);
}

// A window thread waiting for a worker keeps its windows painted and its
// Cancel buttons usable.
BOOL BackendPump() {
    // Pumps only for the thread that called Install; FALSE tells any other caller that no events
    // were handled.
    if (!qApp || GetCurrentThreadId() != guiThreadId.load()) return FALSE;
    // A counter and not a flag, since an event handled here may start another pumping wait inside
    // this one.
    ++pumpingWaits;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --pumpingWaits;
    return TRUE;
}

// Runs f on the GUI thread and waits for it.
template <typename F>
void OnGui(F f) {
    // Callers capture locals by reference, which works because the call blocks until f is done.
    // Without a QApplication f may not run at all, so callers give their results a starting value
    // first.
    if (OnGuiThread())
        f();
    else if (qApp)
        QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
}

// Returns whether the window was disabled before the call, as EnableWindow does, and not whether
// the call succeeded.
BOOL BackendEnable(HWND window, BOOL enable) {
    QPointer<QWidget> widget(Widget(window));
    bool wasDisabled = false;
    OnGui([&] {
        if (!widget) return;
        wasDisabled = !widget->isEnabled();
        // A disabled window keeps the windows it owns usable (a progress
        // window's Cancel), where Qt would disable them along with it.
        QList<QWidget*> owned;
        // Collected before the change, while isEnabled still tells each owned window's own state;
        // one that was already disabled is left out and so is not switched on below.
        for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isWindow() && child->isEnabled()) owned.append(child);
        widget->setEnabled(enable != FALSE);
        for (QWidget* child : owned) child->setEnabled(true);
    });
    return wasDisabled ? TRUE : FALSE;
}

BOOL BackendIsEnabled(HWND window) {
    QPointer<QWidget> widget(Widget(window));
    bool enabled = false;
    OnGui([&] { enabled = widget && widget->isEnabled(); });
    return enabled ? TRUE : FALSE;
}

// The parent as a window of the layer; null above the layer's own windows.
HWND BackendParent(HWND window) {
    QPointer<QWidget> widget(Widget(window));
    QWidget* parent = nullptr;
    OnGui([&] { parent = widget ? widget->parentWidget() : nullptr; });
    // The parent's address serves as a candidate handle, and Widget confirms that it was
    // registered. Only the direct parent is tried, not ancestors further up.
    return parent && Widget(reinterpret_cast<HWND>(parent)) ? reinterpret_cast<HWND>(parent) : nullptr;
}

void BackendFocus(HWND window) {
    QPointer<QWidget> widget(Widget(window));
    OnGui([&] {
        if (!widget) return;
        widget->activateWindow();
        widget->setFocus();
    });
}

// Filled by position, so the order has to match the members of QfWindowBackend.
const QfWindowBackend backend = {&BackendIsWindow, &BackendThreadId, &BackendDispatch, &BackendDestroy,
                                 &BackendWake,     &BackendEnable,   &BackendIsEnabled, &BackendParent,
                                 &BackendFocus,    &BackendPump};

}  // namespace

// Call on the GUI thread after creating the QApplication; earlier calls and repeated ones do
// nothing. The thread id is stored before the backend is set because the callbacks compare against
// it.
void Install() {
    if (installed || !qApp) return;
    installed = true;
    guiThreadId = GetCurrentThreadId();
    previousHandler = QfSetMessageBoxHandler(&MessageBoxHandler, nullptr, &previousContext);
    QfSetWindowBackend(&backend);
}

bool Installed() { return installed.load() && qApp; }

// Restores the earlier message box handler with its context and drops the filter. Registered
// windows and the help opener stay as they are.
void Uninstall() {
    if (!installed) return;
    installed = false;
    QfSetWindowBackend(nullptr);
    QfSetMessageBoxHandler(previousHandler, previousContext);
    previousHandler = nullptr;
    previousContext = nullptr;
    preTranslate = nullptr;
}

// The handle is the widget's address, registered on first use, so repeated calls give the same
// value. A new entry has no procedure, and messages to it are answered with 0 until SetWindowProc
// runs.
HWND Hwnd(QWidget* widget) {
    if (!widget) return nullptr;
    std::lock_guard lock(windowsLock);
    auto it = windows.find(widget);
    // An entry with a null widget belongs to a dead widget whose address has come into use again;
    // it is replaced, so the old procedure does not pass to the new widget.
    if (it == windows.end() || it->second.widget.isNull()) {
        windows[widget] = WindowEntry{QPointer<QWidget>(widget), nullptr};
        QObject::connect(widget, &QObject::destroyed, [widget] {
            std::lock_guard inner(windowsLock);
            windows.erase(widget);
        });
    }
    return reinterpret_cast<HWND>(widget);
}

QWidget* Widget(HWND window) {
    if (!window) return nullptr;
    std::lock_guard lock(windowsLock);
    auto it = windows.find(reinterpret_cast<QWidget*>(window));
    return it == windows.end() ? nullptr : it->second.widget.data();
}

void SetWindowProc(QWidget* widget, WindowProc procedure) {
    // Registers first, so the entry has its live pointer and its removal on destruction; an entry
    // made by the assignment alone would count as dead. Hwnd has released the lock by the time it
    // is taken below.
    Hwnd(widget);
    std::lock_guard lock(windowsLock);
    windows[widget].procedure = std::move(procedure);
}

void SetPreTranslate(PreTranslate filter) { preTranslate = std::move(filter); }

void PumpMessages() {
    // Cleared before draining: a message posted after the last peek then queues a fresh pump.
    // Clearing it afterwards could lose that wake.
    wakePending = false;
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Dropped without ending the loop, so messages queued behind it are still handled and Qt's
        // own loop is not affected.
        if (msg.message == WM_QUIT) continue;
        // A filter that returns true has consumed the message, which is then not dispatched.
        if (preTranslate && preTranslate(&msg)) continue;
        DispatchMessageA(&msg);
    }
}

void BeginWaitCursor() {
    if (!qApp) return;
    if (waitDepth++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void EndWaitCursor() {
    // An end without a matching begin is ignored, so the depth never falls below 0.
    if (!qApp || waitDepth == 0) return;
    if (--waitDepth == 0) QApplication::restoreOverrideCursor();
}

WaitCursor::WaitCursor() { BeginWaitCursor(); }
WaitCursor::~WaitCursor() { EndWaitCursor(); }

void DialogChrome(QWidget* dialog) {
    if (!dialog) return;
    // setWindowFlags replaces the whole set, so the stay-on-top bit is carried over by hand. It
    // also hides a visible widget, so call this before showing the dialog.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | (dialog->windowFlags() & Qt::WindowStaysOnTopHint));
}

void PlaceOver(QWidget* dialog, QWidget* owner) {
    // Only for dialogs without a Qt parent.
    if (!dialog || !owner || dialog->parentWidget()) return;
    QWidget* window = owner->window();
    if (!window->isVisible()) return;
    // Polishing and sizing come first, since centring needs the dialog's final size before it is
    // shown.
    dialog->ensurePolished();
    dialog->adjustSize();
    QRect frame = dialog->frameGeometry();
    frame.moveCenter(window->frameGeometry().center());
    // Kept on the owner's screen when the owner hangs off its edge.
    if (QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is left + width - 1, hence the + 1. On an area from 0 to 1919 a frame 400
        // wide goes no further right than 1919 - 400 + 1 = 1520. The outer max wins for a frame
        // wider than the area, keeping its left edge visible; the next line does the same for the
        // top.
        frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
        frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    }
    dialog->move(frame.topLeft());
    // Asking for the id creates the native window; before that windowHandle() may be null and the
    // link to the owner could not be set.
    dialog->winId();
    if (QWindow* handle = dialog->windowHandle()) handle->setTransientParent(window->windowHandle());
}

// For SCAN.HLP it tries SCAN.html, scan.html, SCAN.htm and scan.htm in that order and returns the
// first regular file, or an empty string. Only the file name is lowered, never its folder.
std::string HelpPage(const std::string& helpFile) {
    namespace fs = std::filesystem;
    fs::path path(helpFile);
    for (const char* ext : {".html", ".htm"}) {
        fs::path page = path;
        page.replace_extension(ext);
        std::error_code ec;
        if (fs::is_regular_file(page, ec)) return page.string();
        // Help files are named in capitals on the original platform; try lower case too.
        fs::path lower = page.parent_path() / page.filename().string();
        std::string name = lower.filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lower.replace_filename(name);
        if (fs::is_regular_file(lower, ec)) return lower.string();
    }
    return std::string();
}

bool WinHelp(const std::string& helpFile, UINT command, DWORD_PTR data,
             std::function<void(const std::string& path)> onFailure) {
    if (command == kHelpQuit) return true;
    const std::string page = HelpPage(helpFile);
    // Reports the path and yields false, so "opened || failed(page)" is both the report and the
    // return value.
    auto failed = [&](const std::string& path) {
        if (onFailure) onFailure(path);
        return false;
    };
    if (page.empty()) return failed(helpFile);
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page));
    // Context 12 becomes the fragment "context-12", so the page needs an anchor of that name for
    // the jump to work.
    if (command == kHelpContext) url.setFragment(QStringLiteral("context-%1").arg(static_cast<qulonglong>(data)));
    const std::string text = url.toString().toStdString();
    if (helpOpener) return helpOpener(text) || failed(page);
    // xdg-open answers only by its exit code when it finds no browser, so it
    // runs here and is watched; without it the desktop services try.
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty() || !qApp) return QDesktopServices::openUrl(url) || failed(page);
    // From here on true means only that the launch was begun; a failure reaches the caller through
    // onFailure. The application owns the process object in case it never ends.
    auto* process = new QProcess(qApp);
    process->setProgram(launcher);
    process->setArguments({url.toString()});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    auto ended = [process, page, onFailure](bool ok) {
        // Disconnected first so that no later signal can report the same launch twice.
        process->disconnect();
        process->deleteLater();
        if (!ok && onFailure) onFailure(page);
    };
    QObject::connect(process, &QProcess::finished, process, [ended](int code, QProcess::ExitStatus status) {
        ended(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [ended](QProcess::ProcessError error) {
        // Other errors are left to finished, which also arrives after a crash; a process that
        // never started sends no finished signal.
        if (error == QProcess::FailedToStart) ended(false);
    });
    process->start();
    return true;
}

void SetHelpOpener(std::function<bool(const std::string& url)> opener) { helpOpener = std::move(opener); }

}  // namespace qfui
