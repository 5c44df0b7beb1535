// The process's end, as the suite's modules tell one another of it.
#pragma once

// The process's end has begun: a module's handler at exit says so before it
// takes its own objects down, and every module's entry then takes on no more
// work, whatever thread of the application calls it.
void QfMarkProcessEnding();
bool QfProcessEnding();

// Calls from the application into an entry of the suite (the source
// manager's, the data source's), counted while inside. The layer's handler
// at exit, registered when the layer is loaded and so before anything such
// a call loads, says that the end has begun and then waits, a bounded time,
// for the calls inside: the libraries' own ends, which exit runs after every
// handler, must not meet a call that loads a module (it would start the
// libraries already ended again) or uses what they hold. False when the end
// has begun: the call then does nothing.
bool QfEnterEntry();
void QfLeaveEntry();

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
