// Objects of a module that live until the process's last instruction.
//
// Any thread of the application may end the process (exit(), a return from
// main) while another thread still reads a table, a lock or a cache of the
// module: a call in progress, a driver's callback, a detached thread that
// waits. The destructor of such an object must therefore never run; it would
// free what that thread reads.
//
// NeverDestroyed makes the object on the heap, once per call, and the caller
// keeps the reference in a static: nothing is registered to run at exit, and
// the leak checker sees the object reached. The static says when the object
// is made: a function-local static on first use, a namespace-scope reference
// when the module is loaded, in the order of its file.
#pragma once

#include <initializer_list>
#include <utility>

template <class T, class... Args>
T& NeverDestroyed(Args&&... args) {
    return *new T(std::forward<Args>(args)...);
}

// A container made from its items: NeverDestroyed<std::map<int, const char*>>({{1, "a"}}).
template <class T>
T& NeverDestroyed(std::initializer_list<typename T::value_type> items) {
    return *new T(items);
}
