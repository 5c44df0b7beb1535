// What the tests on a real X server share: waiting for the event loop,
// finding windows, clicking, and screenshots that a person looks at.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

namespace xscreen {

// Runs the event loop until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 10000);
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

}  // namespace xscreen
