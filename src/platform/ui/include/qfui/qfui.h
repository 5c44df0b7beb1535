// The Qt side of the platform layer. With a QApplication running it shows
// message boxes as modal QMessageBoxes on the GUI thread, makes QWidget*s
// usable as HWNDs of the layer (posted and sent messages reach them on the
// GUI thread), keeps the wait cursor and opens help files. qfui.so is one
// module of the process, so every module sees the same windows.
#pragma once

#include <functional>
#include <string>

#include "qf_export.h"
#include "win32/types.h"
#include "win32/window.h"

class QWidget;

namespace qfui {

// Installs the message-box handler and the window backend; call on the GUI
// thread once the QApplication exists. Idempotent.
QF_EXPORT void Install();
// Removes both again (the previous message-box handler returns).
QF_EXPORT void Uninstall();
// True between Install and Uninstall while the QApplication exists.
QF_EXPORT bool Installed();

// The HWND of a widget; the widget becomes a window of the layer until it is destroyed.
QF_EXPORT HWND Hwnd(QWidget* widget);
// The widget of an HWND made by Hwnd, or null.
QF_EXPORT QWidget* Widget(HWND window);

// The procedure that receives messages dispatched to a widget's HWND.
using WindowProc = std::function<LRESULT(const MSG&)>;
QF_EXPORT void SetWindowProc(QWidget* widget, WindowProc procedure);

// Offered every message the GUI thread takes from the layer's queue before
// it is dispatched; true consumes it (the dialog's pre-translation).
using PreTranslate = std::function<bool(MSG*)>;
QF_EXPORT void SetPreTranslate(PreTranslate filter);

// Takes and handles every message waiting in the GUI thread's queue.
QF_EXPORT void PumpMessages();

// The wait cursor while an object lives.
class QF_EXPORT WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
QF_EXPORT void BeginWaitCursor();
QF_EXPORT void EndWaitCursor();

// Gives a dialog window the chrome of a dialog: a title bar with a close
// button, without minimize and maximize buttons. Call before it is shown.
QF_EXPORT void DialogChrome(QWidget* dialog);
// Places a window that has no parent centred over its owner's window and
// keeps it above that window; with no owner it stays where it is.
QF_EXPORT void PlaceOver(QWidget* dialog, QWidget* owner);

// Help commands of WinHelp.
constexpr UINT kHelpContext = 0x0001;
constexpr UINT kHelpQuit = 0x0002;
constexpr UINT kHelpFinder = 0x000B;

// Opens the HTML help beside a help file (the same name with ".html", or
// ".htm"): false when there is none. kHelpQuit only forgets it. When no
// program can show the page (no launcher, or the launcher ends with a
// failure), onFailure gets the page's path, or the help file's when there is
// no page, on the GUI thread: at once, or when the launcher has ended.
QF_EXPORT bool WinHelp(const std::string& helpFile, UINT command, DWORD_PTR data,
                       std::function<void(const std::string& path)> onFailure = nullptr);
// The HTML file WinHelp would open for a help file, or "".
QF_EXPORT std::string HelpPage(const std::string& helpFile);
// Replaces the opening of help pages (tests); null restores the desktop's.
QF_EXPORT void SetHelpOpener(std::function<bool(const std::string& url)> opener);

}  // namespace qfui
