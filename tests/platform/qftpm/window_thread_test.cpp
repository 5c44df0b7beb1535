// The source's own window thread, in a host without a Qt application.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tpm_exit.h"
#include "tpm_window_thread.h"

namespace {

std::atomic<int> ticks{0};

// Shows a window that updates itself on a timer, on the source's own window
// thread, and ends the process with 0 when the handler at exit was not
// registered again while it ticked.
[[noreturn]] void TickAndCount() {
  TpmStartWindowThreadAhead();
  if (!TpmOwnWindowThread()) {
    std::fputs("no window thread\n", stderr);
    std::_Exit(2);
  }
  TpmOnWindowThread([] {
    auto* label = new QLabel("0");
    label->show();
    auto* timer = new QTimer(label);
    QObject::connect(timer, &QTimer::timeout, label, [label] { label->setText(QString::number(++ticks)); });
    timer->start(50);
  });
  // The first ticks may meet what the window had not done before.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int before = TpmEndAtExitRegistrations();
  const int ticksBefore = ticks;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int registered = TpmEndAtExitRegistrations() - before;
  const int ticked = ticks - ticksBefore;
  std::fprintf(stderr, "%d ticks, registered %d times meanwhile\n", ticked, registered);
  std::_Exit(ticked >= 2 && registered == 0 ? 0 : 1);
}

// The handler at exit is registered again when the window thread's work may
// have made what exit takes down before it, not each time its loop goes
// idle: a window that updates itself on a timer (as the source's frame does
// four times a second) must not pile up entries for exit to run while it
// stays open. Run in a process of its own: the window thread lives as long
// as the process.
TEST(WindowThreadDeathTest, AWindowThatTicksRegistersNoHandlerAtExitPerTick) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(TickAndCount(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
