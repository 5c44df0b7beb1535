// Taking the source's window down on its own window thread while a box or a
// dialog of it may be open there: each runs a loop of its own, and code of
// the window waits on the thread's stack under that loop until it returns.
#pragma once

#include <functional>

// From Begin to its End, the modal boxes and dialogs open on the source's
// own window thread, and those opened meanwhile, are closed as their Cancel
// (or only) button would close them: whoever waits for the answer, the
// window's own code or a page thread, gets it and goes on. Any thread; the
// calls nest.
void TpmBeginClosingWindowBoxes();
void TpmEndClosingWindowBoxes();

// Runs work that takes the window down on the source's own window thread,
// once no loop of a box or dialog and no pumping wait is on that thread's
// stack (their boxes are closed meanwhile), and waits for it. In a host
// whose own Qt application holds the window it runs as TpmOnWindowThread
// runs it. At the process's end the wait ends at the end's limit: false
// then, and the work has not run.
bool TpmCloseOnWindowThread(const std::function<void()>& work);
