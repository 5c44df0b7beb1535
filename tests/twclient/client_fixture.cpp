/*
 * Sets up a client against a private copy of the scripted source manager and plays the application
 * during a scan. The constructor points the Windows folder at a temporary one, copies the manager
 * there and loads it, which gives the test a pointer to the script and log inside that copy. Scans
 * started through the fixture report to one callback, which writes to the test's record and takes
 * its answers from it. That callback finds the client and the record through file-level pointers,
 * so only one fixture can be live at a time.
 */
#include "client_fixture.h"

#include <cstring>
#include <filesystem>

#include "win32/global_memory.h"
#include "win32/module.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

tw_Interface* activeClient = nullptr;
ScanRecord* activeRecord = nullptr;

// The application's side of a batch, as the utility does it: take the
// image, look at it, give it back, and answer from the script.
int RecordingCallback(uint32_t kind, int value) {
    ScanRecord& record = *activeRecord;
    record.events.emplace_back(kind, value);
    if (kind != tw_ImageTransferred) return 0;
    // The current event is already in the list, so the count is the number of this transfer,
    // starting at 1. With results {1, 0} the second transfer is answered 0 and the third falls
    // back to 1.
    size_t kindTwo = 0;
    for (const auto& event : record.events) kindTwo += event.first == tw_ImageTransferred;
    const int answer = kindTwo <= record.results.size() ? record.results[kindTwo - 1] : 1;
    if (value == 1) {
        void* image = activeClient->GetScanImage();
        record.images.push_back(image);
        if (image) {
            // The manager's DIBs have 40 bytes of header and two palette entries, so byte 48 is
            // the first pixel byte, which holds the page number.
            const auto* dib = static_cast<const unsigned char*>(GlobalLock(static_cast<HGLOBAL>(image)));
            record.firstBytes.push_back(dib ? dib[48] : -1);
            GlobalUnlock(static_cast<HGLOBAL>(image));
        }
        if (record.freeImages) {
            activeClient->FreeScanImage();
            EXPECT_EQ(activeClient->GetScanImage(), nullptr);
        }
    } else {
        EXPECT_EQ(activeClient->GetScanImage(), nullptr);
    }
    // The flag is cleared before Close, so a callback that arrives during or after it does not
    // close again.
    if (record.closeInCallback) {
        record.closeInCallback = false;
        activeClient->Close();
    }
    return answer;
}

}  // namespace

// windowsEnv_ takes its value from windows_, so the folder has to stay declared before it. If the
// copy does not load or lacks FakeDsmControl, fake_ stays null and OpenClient reports it.
ClientTest::ClientTest() : windowsEnv_("QF_WINDOWS_DIR", windows_.path()) {
    managerPath_ = windows_.file("twain_32.so");
    std::filesystem::copy_file(FAKE_DSM_PATH, managerPath_);
    fakeModule_ = LoadLibraryA(managerPath_.c_str());
    if (fakeModule_)
        if (auto control = reinterpret_cast<FakeDsm* (*)()>(GetProcAddress(fakeModule_, "FakeDsmControl")))
            fake_ = control();
    activeClient = &client_;
    activeRecord = &record_;
}

// The client closes first, while the manager's code is still loaded and the callback can still
// reach the client and record.
ClientTest::~ClientTest() {
    client_.Close();
    activeClient = nullptr;
    activeRecord = nullptr;
    if (fakeModule_) FreeLibrary(fakeModule_);
}

// A failed ASSERT returns from this helper only; the calling test goes on.
void ClientTest::OpenClient() {
    ASSERT_NE(fake_, nullptr) << "the scripted manager did not load";
    ASSERT_EQ(client_.Open(), 0);
}

__ScanSetInterface ClientTest::Settings(int32_t count) {
    __ScanSetInterface settings{};
    settings.xResolution = 300.0f;
    settings.yResolution = 300.0f;
    settings.areaWidth = 1640;
    settings.areaHeight = 2260;
    settings.transferCount = count;
    settings.pageSize = TWSS_A4LETTER;
    settings.scanRange = count < 0 ? 1 : 4;
    settings.pageCount = count;
    return settings;
}

// The client gets the address of this function's own copy of the settings, which is gone once
// StartScan has returned.
int ClientTest::Start(__ScanSetInterface settings) {
    return client_.StartScan(parent(), RecordingCallback, &settings);
}

int ClientTest::StartIn(void* window, __ScanSetInterface settings) {
    return client_.StartScan(window, RecordingCallback, &settings);
}

int ClientTest::Offer(UINT message) {
    MSG msg{};
    msg.message = message;
    return client_.HandleMessage(nullptr, &msg);
}

std::vector<FakeCall> ClientTest::Calls(TW_UINT16 dat, TW_UINT16 msg) const {
    std::vector<FakeCall> found;
    for (const FakeCall& call : fake_->calls)
        if (call.dat == dat && call.msg == msg) found.push_back(call);
    return found;
}

std::vector<std::pair<TW_UINT16, TW_UINT16>> ClientTest::Sequence() const {
    std::vector<std::pair<TW_UINT16, TW_UINT16>> sequence;
    for (const FakeCall& call : fake_->calls) sequence.emplace_back(call.dat, call.msg);
    return sequence;
}

// The client is asked for its source only after the script shows both manager and source closed.
bool ClientTest::BackToManagerClosed() {
    return !fake_->managerOpen && fake_->sourceState == 0 && client_.GetSelecedDS(parent()) != nullptr;
}

void ExpectNoLeaks() {
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory was leaked";
#endif
}
