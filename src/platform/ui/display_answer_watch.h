// Qt's connection to a display waits for the display's answer without a
// limit (libxcb reads the server's first answer, and every later reply, as
// long as it takes), and a display that took the check's connection may
// never answer Qt's. While Qt starts, a watch looks at the starting thread:
// when it has waited on one new socket, without waking, for the display's
// limit, the watch shuts that socket down, so Qt's connection fails as one
// the display refused and the start goes on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace qfui {

class DisplayAnswerWatch {
public:
  // Watches the calling thread until the object goes; sockets open now are
  // not Qt's new connection and are never touched.
  explicit DisplayAnswerWatch(std::chrono::steady_clock::duration limit);
  ~DisplayAnswerWatch();
  DisplayAnswerWatch(const DisplayAnswerWatch&) = delete;
  DisplayAnswerWatch& operator=(const DisplayAnswerWatch&) = delete;

  // Whether a connection was given up for its silence.
  bool GaveUp();

private:
  void Watch();

  const std::chrono::steady_clock::duration limit_;
  const pid_t thread_;
  const std::set<ino_t> before_;
  std::mutex lock_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool gaveUp_ = false;
  std::thread watcher_;
};

}  // namespace qfui
