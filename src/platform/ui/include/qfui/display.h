// Whether this process can show windows, found out before a Qt application
// is made: Qt ends the whole process when its platform cannot reach the
// display it is told to use, and a host must never die for our window.
#pragma once

#include <chrono>
#include <string>

namespace qfui {

struct DisplayCheck {
  bool usable = false;
  // The Qt platform to start (the value of "-platform"); set when usable.
  std::string platform;
  // Set when not usable: one line naming each display tried and why it
  // cannot be used.
  std::string problem;
};

// How long a display is given to answer the check's connection; one that
// takes the connection and says nothing longer counts as one that cannot be
// reached.
inline constexpr std::chrono::seconds kDisplayAnswerLimit{5};

// Tries the displays Qt would use, each by a plain connection that is closed
// again: the X server of DISPLAY through libxcb, given kDisplayAnswerLimit to
// answer, the Wayland compositor's socket. Platforms named in QT_QPA_PLATFORM
// (or `named`, a program's own "-platform" argument, when given) are tried in
// their order; platforms that need no display (offscreen, minimal, ...) are
// always usable. Without a named platform the X display is tried first, the
// Wayland one first in a Wayland session, and Wayland only when this Qt has
// its platform plugin.
DisplayCheck CheckDisplay(const std::string& named = {});

}  // namespace qfui
