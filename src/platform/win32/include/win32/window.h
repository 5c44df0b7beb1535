// Windows and messages of the window thread.
//
// HWND is opaque. Without Qt the layer's own headless windows stand in
// (QfCreateHeadlessWindow): each belongs to the thread that made it and has
// a window procedure. With Qt, the user-interface layer installs a window
// backend (QfSetWindowBackend) and an HWND of its windows is the QWidget*;
// messages to them still travel through the layer's queues and reach the
// widget through the backend's dispatch on its thread.
//
// Each thread has one message queue. PostMessageA queues for the window's
// thread; SendMessageA from another thread blocks until that thread handles
// the message, which it does in GetMessageA, PeekMessageA, the pumping
// waits and its own SendMessageA calls. A window thread that waits for a
// worker which sends to it uses QfWaitPumping or MsgWaitForMultipleObjects,
// never a plain wait, so the two never deadlock.
#pragma once

#include "win32/sync.h"
#include "win32/types.h"

#ifndef CALLBACK
#define CALLBACK
#endif

#ifndef LOWORD
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define MAKELONG(low, high) \
    (static_cast<LONG>(static_cast<DWORD>(static_cast<WORD>(low)) | (static_cast<DWORD>(static_cast<WORD>(high)) << 16)))
#define MAKEWPARAM(low, high) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(low, high))))
#define MAKELPARAM(low, high) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(low, high))))
#endif

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SYSCOLORCHANGE 0x0015
#define WM_SHOWWINDOW 0x0018
#define WM_CTLCOLOR 0x0019
#define WM_SETCURSOR 0x0020
#define WM_GETMINMAXINFO 0x0024
#define WM_NEXTDLGCTL 0x0028
#define WM_QUERYDRAGICON 0x0037
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_NOTIFY 0x004E
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_GETDLGCODE 0x0087
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_INITMENU 0x0116
#define WM_CTLCOLORDLG 0x0136
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MOUSELAST 0x0209
#define WM_QUERYNEWPALETTE 0x030F
#define WM_PALETTECHANGED 0x0311
#define WM_RECALCPARENT 0x0368
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define QS_KEY 0x0001
#define QS_MOUSEMOVE 0x0002
#define QS_MOUSEBUTTON 0x0004
#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_ALLEVENTS 0x04BF
#define QS_ALLINPUT 0x04FF

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444L
#endif

extern "C" {
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// From another thread: waits until the window's thread has handled the
// message, handling messages sent to the caller meanwhile. 0 when the
// window is gone or its thread ended.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A null window takes messages of any window of the thread and thread messages.
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// FALSE for WM_QUIT, -1 on a bad window.
BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL IsWindow(HWND window);
BOOL DestroyWindow(HWND window);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
// Waits for the objects or for input: WAIT_OBJECT_0 + count when a posted
// message is waiting. Messages sent from other threads are handled meanwhile.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
}

// The window thread's wait: waits for the object like WaitForSingleObject
// while handling messages sent to the thread and dispatching its posted
// messages (WM_QUIT stays queued for the thread's own loop).
DWORD QfWaitPumping(HANDLE handle, DWORD milliseconds);
// Whether the calling thread is inside QfWaitPumping: the code that waits is
// still on its stack while the toolkit's events are handled.
bool QfInPumpingWait();

// Input to a window: a disabled window takes none (the owner of a modal job).
// EnableWindow answers nonzero when the window was disabled before. A
// headless window has no parent; GetParent of a top-level window is null.
extern "C" {
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
HWND GetParent(HWND window);
HWND GetDesktopWindow();
// Gives the window the keyboard focus; the window that had it, or null.
HWND SetFocus(HWND window);
}

// A window without a screen, owned by the calling thread. The procedure
// gets WM_CREATE (answering -1 refuses the window), then every message, and
// WM_DESTROY and WM_NCDESTROY from DestroyWindow. Windows of a thread that
// ends are destroyed without further messages.
HWND QfCreateHeadlessWindow(WNDPROC procedure, void* userData);
// The user data given at creation (null for a window that is not headless).
void* QfWindowUserData(HWND window);

// How the user-interface layer plugs its windows in. The layer asks the
// backend about any HWND that is not a headless window.
struct QfWindowBackend {
    // Whether the window exists (a live widget of the backend).
    BOOL (*isWindow)(HWND window);
    // The layer's id of the thread that owns the window (GetCurrentThreadId there).
    DWORD (*windowThreadId)(HWND window);
    // Delivers a message to the window; called on the window's thread.
    LRESULT (*dispatch)(const MSG* msg);
    BOOL (*destroyWindow)(HWND window);
    // A message was queued for the thread: the backend wakes that thread's
    // event loop, which then takes its messages with PeekMessageA. Called
    // from any thread, with no lock of the layer held.
    void (*wakeThread)(DWORD threadId);
    // Input, parent and focus of the backend's windows (null: not offered).
    BOOL (*enableWindow)(HWND window, BOOL enable);
    BOOL (*isWindowEnabled)(HWND window);
    HWND (*parentWindow)(HWND window);
    void (*setFocus)(HWND window);
    // A pumping wait lets the backend's toolkit handle its own events
    // (painting, input) on the calling thread, as a message loop would;
    // FALSE when the thread is not one of the backend's window threads.
    // Null: the toolkit's events wait for the thread's own loop.
    BOOL (*pumpThread)(void);
};

// Installs a backend (null removes it); the table must outlive its use.
void QfSetWindowBackend(const QfWindowBackend* backend);
