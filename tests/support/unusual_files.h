// Files where a reader of the suite expects a regular file of its kind, as
// an interrupted copy, a bad disk, an administrator or a prank leave them,
// and a child process to read them in: a reader that crashes or waits for
// ever shows as a failed case, never as a crashed or stuck suite.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qftest {

enum class UnusualFile {
    ZeroedBody,     // the first 4 KB of a sound file, then zeros to its full length (16 KB at least)
    RandomBody,     // the same with random bytes
    Fifo,           // a named pipe nobody writes
    LinkToDevZero,  // a symbolic link to /dev/zero
    Folder,         // an empty folder
};

struct UnusualFileCase {
    UnusualFile kind;
    const char* name;
};

// Every kind, with a name for test traces.
const std::vector<UnusualFileCase>& UnusualFiles();

// Puts an unusual file of that kind at `path` (which must not exist); the
// damaged bodies are made from a copy of `sound`. False when it cannot.
bool MakeUnusualFile(const std::string& path, UnusualFile kind, const std::string& sound);

// How a child ended: its answer (what `body` returned) when it returned,
// else how it ended ("killed by signal 11", "still running after 20 s").
struct ChildOutcome {
    bool returned = false;
    std::string answer;
    std::string ended;
};

// Runs `body` in a child process that is killed after `seconds`.
ChildOutcome RunInChild(const std::function<std::string()>& body, unsigned seconds = 20);

}  // namespace qftest
