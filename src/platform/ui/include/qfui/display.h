// Whether this process can show windows, found out before a Qt application
// is made: Qt ends the whole process when its platform cannot reach the
// display it is told to use, and a host must never die for our window.
#pragma once

#include <chrono>
#include <memory>
#include <string>

class QApplication;

namespace qfui {

struct DisplayCheck {
  bool usable = false;
  // The Qt platform to start (the value of "-platform"); set when usable.
  std::string platform;
  // Set when not usable: one line naming each display tried and why it
  // cannot be used.
  std::string problem;
  // The check's own connection to the X server, when that is the display:
  // held until Qt has its own (MakeApplication lets it go), as a server whose
  // last client leaves resets and refuses the connections that come while
  // it does.
  std::shared_ptr<void> held;
};

// How long a display is given to answer the check's connection; one that
// takes the connection and says nothing longer counts as one that cannot be
// reached.
inline constexpr std::chrono::seconds kDisplayAnswerLimit{5};

// Tries the displays Qt would use, each by a plain connection: the X server
// of DISPLAY through libxcb, given kDisplayAnswerLimit to answer (the
// connection that reached it is the result's `held`), the Wayland
// compositor's socket (closed again). Platforms named in QT_QPA_PLATFORM
// (or `named`, a program's own "-platform" argument, when given) are tried in
// their order; platforms that need no display (offscreen, minimal, ...) are
// always usable. Without a named platform the X display is tried first, the
// Wayland one first in a Wayland session, and Wayland only when this Qt has
// its platform plugin.
DisplayCheck CheckDisplay(const std::string& named = {});

// The value of "-platform" for a display the check found usable: its
// platform, then one that needs no display. Qt starts the first of the list
// it can, so a display that refuses Qt's own connection after the check
// gives the second instead of ending the process.
std::string QtPlatforms(const DisplayCheck& display);

// Makes the Qt application; argv names QtPlatforms(display) after
// "-platform". When Qt could not start the display's own platform, there is
// no application and `problem` holds one line that names the display and
// says why, in place of what Qt said about it: the display refused Qt's
// connection, left it unanswered for kDisplayAnswerLimit (Qt's connection is
// then given up, as the check's is), or Qt's plugin for the platform does
// not load (the loader's reason, naming the library at fault). What Qt says
// on a start that works goes out as ever. The check's connection is let go
// either way. A process may make its application again after a start that
// failed.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv, DisplayCheck& display, std::string* problem);

}  // namespace qfui
