// The process an object of the suite belongs to.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "qf_export.h"

// A child made by fork() holds copies of its parent's objects but none of
// what they stand for (threads, an open device, a session), and their locks
// as the parent's other threads left them: it leaves such objects alone.
// Each object marks the process that made what it stands for and asks here
// whether that is another one.
class QfProcessMark {
public:
    QfProcessMark() = default;
    QfProcessMark(const QfProcessMark&) = delete;
    QfProcessMark& operator=(const QfProcessMark&) = delete;

    // Marks the calling process.
    QF_EXPORT void Mark();
    // Marks the calling process unless one is marked already: true when the
    // mark is (now) the calling process's.
    QF_EXPORT bool MarkOnce();
    // Marked by another process than the calling one: a child forked since.
    QF_EXPORT bool Elsewhere() const;
    // Marked by the calling process.
    QF_EXPORT bool Here() const;

private:
    std::atomic<pid_t> pid_{0};
};
