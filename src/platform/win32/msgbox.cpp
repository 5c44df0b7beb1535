// Message boxes through a replaceable handler, with the headless answer
// when none is installed.
#include "win32/msgbox.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "qf_export.h"
#include "win32/process_end.h"
#include "never_destroyed.h"

namespace {

struct HandlerSlot {
    std::mutex lock;
    QfMessageBoxHandler handler = nullptr;
    void* context = nullptr;
};

HandlerSlot& slot() {
    static HandlerSlot& instance = NeverDestroyed<HandlerSlot>();
    return instance;
}

// The buttons of each box type, in order (MB_DEFBUTTON1 picks the first).
constexpr int kButtons[][3] = {
    {IDOK, 0, 0},                     // MB_OK
    {IDOK, IDCANCEL, 0},              // MB_OKCANCEL
    {IDABORT, IDRETRY, IDIGNORE},     // MB_ABORTRETRYIGNORE
    {IDYES, IDNO, IDCANCEL},          // MB_YESNOCANCEL
    {IDYES, IDNO, 0},                 // MB_YESNO
    {IDRETRY, IDCANCEL, 0},           // MB_RETRYCANCEL
};

// Never destroyed: counted until the very end.
std::atomic<int> boxesAfterEnd{0};

}  // namespace

extern "C" QF_EXPORT int QfMessageBoxesAfterEnd() { return boxesAfterEnd; }

QF_EXPORT int QfDefaultMessageBoxAnswer(UINT type) {
    const UINT kind = type & MB_TYPEMASK;
    if (kind >= sizeof kButtons / sizeof kButtons[0]) return IDOK;
    // Nobody is there to answer: a question that would repeat (OK to try
    // again, Retry) gets the answer that ends the loop.
    if (kind == MB_OKCANCEL || kind == MB_RETRYCANCEL) return IDCANCEL;
    const UINT index = (type & MB_DEFMASK) >> 8;
    int answer = index < 3 ? kButtons[kind][index] : 0;
    if (answer == 0) answer = kButtons[kind][0];
    if (answer == IDRETRY) answer = IDABORT;  // abort, retry, ignore
    return answer;
}

QF_EXPORT QfMessageBoxHandler QfSetMessageBoxHandler(QfMessageBoxHandler handler, void* context,
                                                     void** previousContext) {
    HandlerSlot& current = slot();
    std::lock_guard guard(current.lock);
    const QfMessageBoxHandler previous = current.handler;
    if (previousContext) *previousContext = current.context;
    current.handler = handler;
    current.context = context;
    return previous;
}

extern "C" QF_EXPORT int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (!text) text = "";
    if (!caption) caption = "Error";
    // A call that fails because the process is ending has nothing to tell:
    // no user waits for it, and the window thread that would show it is
    // going. The box is counted: the end itself raises none.
    if (QfProcessEnding()) {
        ++boxesAfterEnd;
        return QfDefaultMessageBoxAnswer(type);
    }
    QfMessageBoxHandler handler;
    void* context;
    {
        HandlerSlot& current = slot();
        std::lock_guard guard(current.lock);
        handler = current.handler;
        context = current.context;
    }
    if (handler) return handler(owner, text, caption, type, context);
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return QfDefaultMessageBoxAnswer(type);
}

extern "C" QF_EXPORT BOOL MessageBeep(UINT) { return TRUE; }
