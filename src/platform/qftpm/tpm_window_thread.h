// The thread the source's window lives on. In a Qt program that is the
// program's GUI thread; in any other host with a display the source starts
// a Qt application of its own on a thread of its own, once per process (a
// start the display refused is tried again at the next call that wants the
// window), and keeps it until the process ends, when the thread ends its loop and releases
// its Qt objects there before Qt's own go. Calls that create, feed or close
// the window are run there.
#pragma once

#include <chrono>
#include <functional>
#include <string>

enum class TpmWindowHost {
  kHostGui,    // the host's own Qt application
  kOwnThread,  // the source's Qt application on its own thread
  kNoDisplay,  // nothing can be shown
};

// Finds the window thread, starting the source's own when the host has no
// Qt application and a display can be reached. With kNoDisplay, whyNot gets
// one line that says why.
TpmWindowHost TpmPrepareWindowThread(std::string* whyNot = nullptr);

// Starts the source's own window thread when the source opens in a host
// without a Qt application and a display can be reached, so that its start
// (the application, the first window made and painted) is over before the
// window is asked for: an exit while the window is being made then meets no
// object of Qt that the handler at exit does not outlast. Costs a thread
// and a display connection that a host which never shows the window keeps.
void TpmStartWindowThreadAhead();

// Whether the window lives on the source's own thread.
bool TpmOwnWindowThread();

// In a forked child: whether the process it was forked from (or an earlier
// ancestor) started the source's own window thread, and with it Qt.
bool TpmParentsWindowThread();

// Whether the source's own window thread runs work posted to it before the
// deadline; true when the window lives elsewhere or the thread has ended.
bool TpmWindowThreadAnswers(std::chrono::steady_clock::time_point deadline);

// Ends the source's own window thread's loop and waits for the thread, at
// most until the deadline (or a moment, when that has passed), then goes on
// without it; at the process's end only, before anything of Qt's goes.
void TpmStopWindowThread(std::chrono::steady_clock::time_point deadline);

// Runs work on the source's own window thread and waits for it; directly
// when the caller is that thread or the window lives in the host's application.
void TpmOnWindowThread(const std::function<void()>& work);
