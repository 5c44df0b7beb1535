// Threads that Qt starts and ends by itself. Qt ends them without a join:
// its wait returns once a thread has finished its work, while the thread
// itself still leaves the process (its thread-local data, which Qt frees
// then, goes last). The D-Bus connection thread, which Qt's accessibility
// starts with the first window, is ended only by Qt's own end at exit. The
// program's end waits for them to have left, so that nothing of theirs is
// still half taken down when the process ends.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

namespace batchscan {

// The names Qt gives the threads it ends by itself.
const std::vector<std::string_view>& QtOwnThreadNames();

// Waits until no other thread of the process bears one of the names, at
// most for limit; false when one is still there then.
bool WaitForThreadsToLeave(const std::vector<std::string_view>& names, std::chrono::milliseconds limit);

// Has the process's end wait for Qt's own threads, after Qt's end at exit:
// call first in main, before any Qt object exists.
void WaitForQtThreadsAtExit();

}  // namespace batchscan
