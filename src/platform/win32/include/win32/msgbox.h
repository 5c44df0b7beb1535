// Message boxes through a replaceable handler.
//
// Without a handler installed the text goes to standard error ("caption:
// text") and the box answers its default button (MB_DEFBUTTON1..3 of the
// type's buttons). A question that a loop would repeat never gets the
// repeating answer, so no loop waits on a user who is not there: OK/Cancel
// and Retry/Cancel answer Cancel, Abort/Retry/Ignore answers Abort where
// Retry is the default. The Qt layer and tests install their own handlers;
// a handler is called on the thread that shows the box. Once the process's
// end has begun (QfProcessEnding) no box is shown and no text written: the
// box answers its headless default at once, and is counted
// (QfMessageBoxesAfterEnd): what fails because of the end tells no one, so
// a box asked for then is one the end should not have raised.
#pragma once

#include "win32/types.h"

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR 0x00000010L
#define MB_ICONSTOP 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION 0x00000040L
#define MB_ICONMASK 0x000000F0L
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFMASK 0x00000F00L
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

using QfMessageBoxHandler = int (*)(HWND owner, const char* text, const char* caption, UINT type,
                                    void* context);

extern "C" {
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
BOOL MessageBeep(UINT type);
// The boxes asked for since the process's end began; looked up by name.
int QfMessageBoxesAfterEnd();
}

// Installs a handler and its context (null restores the headless default);
// returns the previous handler, and its context through previousContext.
QfMessageBoxHandler QfSetMessageBoxHandler(QfMessageBoxHandler handler, void* context,
                                           void** previousContext = nullptr);

// The button a headless box answers for the given type.
int QfDefaultMessageBoxAnswer(UINT type);
