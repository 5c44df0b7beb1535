// A client in a test's own Windows folder, with the scripted source manager
// copied there as twain_32.so, and a recording application callback.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fake_dsm.h"
#include "temp_folder.h"
#include "tw_interface.h"
#include "win32/window.h"

// What the application saw of a batch.
struct ScanRecord {
    std::vector<std::pair<uint32_t, int>> events;  // (kind, value) in order
    std::vector<int> results;                       // kind-2 answers, one per transfer; 1 when run out
    bool freeImages = true;                         // gives each image back during its callback
    bool closeInCallback = false;                   // calls Close from the first kind-2 callback
    std::vector<void*> images;                      // handles seen with kind 2, value 1
    std::vector<int> firstBytes;                    // first pixel byte of each image
};

class ClientTest : public testing::Test {
protected:
    ClientTest();
    ~ClientTest() override;

    // Opens the client on the fake manager.
    void OpenClient();
    // The settings the utility sends for a plain scan of `count` pages.
    static __ScanSetInterface Settings(int32_t count);
    // StartScan with the recording callback.
    int Start(__ScanSetInterface settings);
    // The same with a window of the test's own as the parent.
    int StartIn(void* window, __ScanSetInterface settings);
    // Offers one window message to the client.
    int Offer(UINT message);
    // The calls of the log with this data argument and message.
    std::vector<FakeCall> Calls(TW_UINT16 dat, TW_UINT16 msg) const;
    // The messages of the log in order, as (dat, msg) pairs.
    std::vector<std::pair<TW_UINT16, TW_UINT16>> Sequence() const;
    // Whether the session is back in state 2: the manager's default source can be read.
    bool BackToManagerClosed();

    qftest::TempRegistry registry_;
    qftest::TempFolder windows_;
    qftest::ScopedEnv windowsEnv_;
    std::string managerPath_;
    HMODULE fakeModule_ = nullptr;
    FakeDsm* fake_ = nullptr;
    tw_Interface client_;
    ScanRecord record_;
    int parentWindow_ = 0;
    void* parent() { return &parentWindow_; }
};

// Fails the test when the sanitizer finds memory nobody can free any more.
void ExpectNoLeaks();
