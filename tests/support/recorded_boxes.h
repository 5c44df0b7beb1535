// Records every message box shown while it lives (text and caption, from
// any thread) and answers each with its default button; the handler that
// was installed before comes back afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "win32/msgbox.h"

namespace qftest {

class RecordedBoxes {
public:
    RecordedBoxes() { previous_ = QfSetMessageBoxHandler(&Record, this, &previousContext_); }
    ~RecordedBoxes() { QfSetMessageBoxHandler(previous_, previousContext_); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    // Every box so far, as "caption: text", one after another.
    std::string All() const {
        std::lock_guard guard(lock_);
        std::string all;
        for (const std::string& box : boxes_) all += box + "\n";
        return all;
    }
    size_t Count() const {
        std::lock_guard guard(lock_);
        return boxes_.size();
    }

private:
    static int Record(HWND, const char* text, const char* caption, UINT type, void* context) {
        auto* self = static_cast<RecordedBoxes*>(context);
        std::lock_guard guard(self->lock_);
        self->boxes_.push_back(std::string(caption) + ": " + text);
        return QfDefaultMessageBoxAnswer(type);
    }

    mutable std::mutex lock_;
    std::vector<std::string> boxes_;
    QfMessageBoxHandler previous_ = nullptr;
    void* previousContext_ = nullptr;
};

}  // namespace qftest
