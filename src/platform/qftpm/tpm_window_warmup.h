// Qt makes many of its global objects when a thread first uses them (a
// style's caches, fonts, the objects behind each kind of control) and
// registers their end at exit then. The source's own window thread makes and
// paints, off screen, a window with the kinds of control its windows hold
// before it serves the source, so that the real window meets these objects
// already made and the handler that ends the window thread, registered again
// after each step, runs before any of them goes.
#pragma once

#include <functional>

// On the window thread, with its application made; afterEachStep runs after
// each piece that may make such objects.
void TpmWarmUpWindowThread(const std::function<void()>& afterEachStep);
