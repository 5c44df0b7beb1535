// The process's end, as the suite's modules tell one another of it.
#pragma once

#include <chrono>

// The process's end has begun: a module's handler at exit says so before it
// takes its own objects down, and every module's entry then takes on no more
// work, whatever thread of the application calls it.
void QfMarkProcessEnding();
bool QfProcessEnding();

// Calls from the application into an entry of the suite (the source
// manager's, the data source's, the protocol manager's), counted while
// inside: one count for every module. The end waits for them once, for one
// limit (10 seconds) counted from the moment the end began: a module's
// handler at exit wakes what its calls wait on and then waits here, and the
// layer's own handler, registered when the layer is loaded and so before
// anything such a call loads, waits for what is left of the same limit: the
// libraries' own ends, which exit runs after every handler, must not meet a
// call that loads a module (it would start the libraries already ended
// again) or uses what they hold. QfEnterEntry is false when the end has
// begun: the call then does nothing.
bool QfEnterEntry();
void QfLeaveEntry();

// Begins the end if it has not begun, then waits until the limit for the
// calls inside on other threads to leave; true when none is left inside.
bool QfWaitForEntriesAtEnd();

// When the end's limit runs out (the end has begun); what else the end waits
// for (a thread of the suite's own) is left as it stands from then on.
std::chrono::steady_clock::time_point QfEndDeadline();

// A child forked from the process whose calls the entries counted: the
// session the parent made (the open source, its threads, the scanner's
// commands) is the parent's. In the child every call fails at once and the
// end touches nothing of it.
bool QfForkedFromSession();

// One call into an entry, from entry to answer.
class QfEntryCall {
public:
    QfEntryCall() : entered_(QfEnterEntry()) {}
    ~QfEntryCall() {
        if (entered_) QfLeaveEntry();
    }
    QfEntryCall(const QfEntryCall&) = delete;
    QfEntryCall& operator=(const QfEntryCall&) = delete;
    bool Entered() const { return entered_; }

private:
    bool entered_;
};
