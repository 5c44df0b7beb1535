// What the tests on a real X server share: waiting for the event loop,
// finding windows, clicking, and screenshots that a person looks at.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace xscreen {

// Runs the event loop until the condition holds or the time is up: long
// enough for a window of a machine whose cores are all busy.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 30000);
// Lets the X server and the windows settle, then lets painting finish.
void Settle();
// A visible top-level window by object name, or null.
QWidget* TopLevel(const char* name);
QWidget* Child(QWidget* parent, const char* name);
void Click(QWidget* target, QPoint at, Qt::MouseButton button = Qt::LeftButton);
// True once the window is shown and the X server has exposed it.
bool Exposed(QWidget* window);

// What the X server shows of a window, its frame included. With a name the
// picture is saved as <name>.png in the screenshot folder, and a picture equal
// to one saved under another name in this process fails the test: every file
// left shows something of its own.
QImage Shot(QWidget* window, const QString& name = QString());
// A click of the first mouse button at a point of the screen, through the X
// server's test extension: the window manager takes it for the user's own.
void UserClick(QPoint at);
// The whole screen, saved under the name as Shot saves a window.
QImage ShotScreen(const QString& name);

// Other programs' windows on the same X server, as the window manager
// (openbox) lists them. Window ids are X ids of the programs' own windows.

// Waits until a window manager owns the screen (its check window names
// itself, _NET_SUPPORTING_WM_CHECK): one started beside the program may not
// have taken the screen yet when the first window maps.
bool WaitForWindowManager(int milliseconds = 60000);
// The managed top-level windows of a process (_NET_CLIENT_LIST, _NET_WM_PID).
std::vector<uint32_t> WindowsOf(pid_t pid);
QString Title(uint32_t window);
// The window the window manager made active, or 0.
uint32_t ActiveWindow();
// Asks the window manager to minimise the window.
void MinimizeByWindowManager(uint32_t window);
// Asks the window manager to close the window, as its title bar's close box does.
void CloseByWindowManager(uint32_t window);
// A key press and release sent to the window (modifiers: X state bits, Mod1 is Alt).
void SendKey(uint32_t window, uint32_t keysym, uint16_t modifiers = 0);
// A key press and release through the X server's test extension: it goes
// where the user's key would, to the window that has the focus.
void UserKey(uint32_t keysym);

}  // namespace xscreen
