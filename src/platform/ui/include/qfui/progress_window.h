// The scan progress window in Qt: a title, a centred page label, a bar from 0
// to 100 and a default Cancel button. Callers that do not link Qt find the
// entry by name in the process (QF_PROGRESS_WINDOW_ENTRY), so the interface is
// plain C. Every call may come from any thread; the widgets are made and
// changed on the GUI thread only, in the order of the calls.
#pragma once

#include "qf_export.h"
#include "win32/types.h"

extern "C" {

typedef struct QfProgressWindow QfProgressWindow;

struct QfProgressWindowRequest {
    HWND owner;              // centred over it when it is a window of the layer
    const char* title;       // "Now Scanning..."
    const char* pageText;    // the label's first text, "Page"
    const char* cancelText;  // "Cancel"
    int topmost;             // nonzero: stays above other windows
    // Runs on the GUI thread for Cancel and for closing by the title bar;
    // never once close has returned.
    void (*onCancel)(void* context);
    void* context;
};

struct QfProgressWindowCalls {
    void (*setPageLabel)(QfProgressWindow* window, const char* text);
    void (*setTitle)(QfProgressWindow* window, const char* title);
    // 0 to 100; other positions are ignored.
    void (*setPosition)(QfProgressWindow* window, int position);
    // Closes the window and releases the handle.
    void (*close)(QfProgressWindow* window);
};

#define QF_PROGRESS_WINDOW_ENTRY "QfCreateProgressWindow"

typedef QfProgressWindow* (*QfCreateProgressWindowEntry)(const QfProgressWindowRequest* request,
                                                         QfProgressWindowCalls* calls);

// Null when no QApplication runs or the layer is not installed; the caller
// then goes without a Qt window.
QF_EXPORT QfProgressWindow* QfCreateProgressWindow(const QfProgressWindowRequest* request,
                                                   QfProgressWindowCalls* calls);

}  // extern "C"
