// Fixtures of the utility's tests: recorded message boxes, DIBs in global
// memory, and a settings object whose folders are a test's own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "page_files.h"
#include "temp_folder.h"
#include "test_dib.h"
#include "util_settings.h"
#include "utility_strings.h"
#include "win32/global_memory.h"
#include "win32/msgbox.h"

namespace batchtest {

// Records every message box and answers from a queue (then IDOK/IDNO).
class MessageRecorder {
public:
    MessageRecorder() { previous_ = QfSetMessageBoxHandler(&Handle, this, &previousContext_); }
    ~MessageRecorder() { QfSetMessageBoxHandler(previous_, previousContext_); }

    struct Shown {
        std::string text;
        UINT type;
    };
    std::vector<Shown> shown;
    std::deque<int> answers;

    // True when the box of a message id was shown (its text, "%1" filled with insert).
    bool Showed(int id, const std::string& insert = std::string()) const {
        std::string text = batchscan::UtilString(id);
        const size_t mark = text.find("%1");
        if (mark != std::string::npos) text.replace(mark, 2, insert);
        for (const Shown& s : shown)
            if (s.text == text) return true;
        return false;
    }

private:
    static int Handle(HWND, const char* text, const char*, UINT type, void* context) {
        auto* self = static_cast<MessageRecorder*>(context);
        self->shown.push_back({text, type});
        if (!self->answers.empty()) {
            const int answer = self->answers.front();
            self->answers.pop_front();
            return answer;
        }
        return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    }

    QfMessageBoxHandler previous_ = nullptr;
    void* previousContext_ = nullptr;
};

// A packed DIB in a global memory block, as the TWAIN client hands it over.
inline HGLOBAL GlobalDib(const std::vector<uint8_t>& dib, size_t blockSize = 0) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, blockSize ? blockSize : dib.size());
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    std::copy(dib.begin(), dib.begin() + std::min(dib.size(), GlobalSize(block)), p);
    GlobalUnlock(block);
    return block;
}

inline std::vector<uint8_t> GlobalBytes(HGLOBAL block) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
    std::vector<uint8_t> bytes(p, p + GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
}

inline testdib::Page OneBitPage(int width, int height, int variant = 0) {
    testdib::Page page;
    page.width = width;
    page.height = height;
    page.bits = 1;
    page.dpi = 200;
    page.pixel = [variant](int x, int y) { return ((x / 5) + (y / 3) + variant) % 3 == 0 ? 0u : 1u; };
    return page;
}

// Settings whose temporary and save folders live in the test's temporary folders.
struct SettingsFolders {
    qftest::TempFolder temp;
    qftest::TempFolder save;
    batchscan::CUtilSettings settings;

    SettingsFolders() {
        settings.SetSaveFolder(save.path().c_str());
        std::string folder = temp.path() + "/";
        std::snprintf(settings.tempFolder, sizeof settings.tempFolder, "%s", folder.c_str());
    }
};

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Names in a folder, sorted.
std::vector<std::string> ListFolder(const std::string& folder);

}  // namespace batchtest
