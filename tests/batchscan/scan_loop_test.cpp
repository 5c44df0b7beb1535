/*
 * Runs whole scan batches against CUtilityCore without a scanner or a window: one fake stands in
 * for the scan source, another for the dialogs, and the checks read the files left on disk and the
 * messages recorded. A test starts a scan with OnScan or StartScanning, hands over images with
 * Deliver, then sends tw_BatchEnded or tw_SourceClosed to OnScanEvent. That closing event has to
 * come before page count, thumbnails or messages are checked. The settings, the page store and
 * both fakes are shared with the core, so a test can change a setting between two steps and the
 * next step works with it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include <gtest/gtest.h>

#include "image_readback.h"
#include "image_writer_binding.h"
#include "utility_core.h"
#include "utility_fixture.h"

namespace {

using namespace batchscan;
using batchtest::Exists;
using batchtest::ListFolder;

// The TWAIN client's side: images handed over one per transfer, owned by the client.
class FakeClient : public ScanClient {
public:
    // Copies the record, so a test can compare its fields after the call has returned. The result
    // is 0 unless the test planted an error code beforehand.
    int StartScan(HWND, tw_ScanCallback callback, __ScanSetInterface* settings) override {
        started = callback != nullptr && settings != nullptr;
        record = *settings;
        return startResult;
    }
    // Lends the handle without giving it up; it stays the client's until FreeScanImage.
    HGLOBAL GetScanImage() override { return current; }
    // Clearing the handle keeps a repeated call from freeing the block twice, while the count
    // still rises. Three deliveries with freed at 3 therefore mean one release per page.
    void FreeScanImage() override {
        if (current) GlobalFree(current);
        current = nullptr;
        ++freed;
    }

    // One transfer through the utility's callback, as HandleMessage makes it.
    int Deliver(const std::vector<uint8_t>& dib, size_t blockSize = 0) {
        // A blockSize below the length of the DIB makes a block that ends before its header says
        // it does. The core's answer is passed on: 1 to go on, 0 to end the batch after this page,
        // -1 when the page could not be written.
        current = batchtest::GlobalDib(dib, blockSize);
        return OnScanEvent(tw_ImageTransferred, 1);
    }

    int startResult = 0;
    bool started = false;
    int freed = 0;
    __ScanSetInterface record{};
    HGLOBAL current = nullptr;
};

class FakeHost : public UtilityHost {
public:
    void EnableMainWindow(bool enable) override { enabled = enable; }
    void UpdateControls() override { ++updates; }
    bool BuildThumbnails() override {
        ++thumbnailBuilds;
        return thumbnailsWork;
    }
    // A call with a null image leaves the count as it is, so drawn counts real pages.
    void DrawLivePage(HGLOBAL dib) override { drawn += dib != nullptr; }
    void EndDialog(int result) override { ended = result; }
    void DestroyMainWindow() override { destroyed = true; }
    bool ConfirmClear() override {
        ++clearQuestions;
        return clearAnswer;
    }
    // Plays a scripted user: each opening takes the next folder and prefix from the queue, and an
    // empty queue means Cancel, with both strings left untouched. The focus is noted first, so a
    // cancelled dialog appears in the list too.
    bool RunSaveDialog(std::string& folder, std::string& prefix, int focus) override {
        focuses.push_back(focus);
        if (saveDialogs.empty()) return false;
        auto [f, p] = saveDialogs.front();
        saveDialogs.pop_front();
        folder = f;
        prefix = p;
        return true;
    }
    int AskOverwrite(const char*) override { return OUTPUT_GO_ON; }

    bool enabled = true;
    int updates = 0;
    int thumbnailBuilds = 0;
    bool thumbnailsWork = true;
    int drawn = 0;
    // Zero also stands for "never called", so only a non-zero result proves that the dialog was
    // ended.
    int ended = 0;
    bool destroyed = false;
    int clearQuestions = 0;
    bool clearAnswer = false;
    std::deque<std::pair<std::string, std::string>> saveDialogs;
    std::vector<int> focuses;
};

class ScanLoop : public ::testing::Test {
protected:
    // Runs after core_ has been constructed but before the test body, so the folder is set before
    // a test can export.
    void SetUp() override { SetImageWriterFolder(QF_UTILITY_STAGE); }

    CUtilSettings& s() { return folders_.settings; }
    // The variant changes the picture, which lets a test tell pages apart and notice two that were
    // swapped.
    std::vector<uint8_t> Dib(int variant = 0) { return testdib::MakeDib(batchtest::OneBitPage(96, 80, variant)); }
    std::vector<std::string> TempFiles() const { return ListFolder(folders_.temp.path()); }

    batchtest::MessageRecorder messages_;
    batchtest::SettingsFolders folders_;
    CPageFiles store_;
    FakeClient client_;
    FakeHost host_;
    // Has to stay below the four members it is built from: members are constructed in this order
    // and destroyed in reverse, so the core goes first while they still exist.
    CUtilityCore core_{folders_.settings, store_, client_, host_};
};

// Shows how settings turn into the record. Range 4 sends pagesToScan as the transfer count (5),
// range 0 sends 1 although pagesToScan is also 5, and ranges 1 to 3 send -1. Page size 0 raises
// autoSize and 54 raises maxSize, yet both are also sent as they stand.
TEST_F(ScanLoop, RecordFollowsTheSettings) {
    const struct {
        int scanRange, pagesToScan, pageSize;
        int transferCount, autoSize, maxSize, sentSize;
    } cases[] = {{0, 5, 1, 1, 0, 0, 1},   {4, 5, 3, 5, 0, 0, 3},    {1, 5, 0, -1, 1, 0, 0},
                 {2, 9, 54, -1, 0, 1, 54}, {3, 9, 2, -1, 0, 0, 2}};
    for (const auto& c : cases) {
        s().scanRange = c.scanRange;
        s().pagesToScan = c.pagesToScan;
        s().pageSize = c.pageSize;
        s().resolutionIndex = 2;
        s().mode = 1;
        s().landscape = 1;
        ASSERT_EQ(core_.StartScanning(true), 0);
        const __ScanSetInterface& r = client_.record;
        EXPECT_EQ(r.transferCount, c.transferCount) << c.scanRange;
        EXPECT_EQ(r.autoSize, c.autoSize) << c.pageSize;
        EXPECT_EQ(r.maxSize, c.maxSize) << c.pageSize;
        EXPECT_EQ(r.pageSize, c.sentSize) << c.pageSize;
        // Index 2 means 300 dpi; the indexes do not follow the order of the resolutions, as index
        // 1 is 400.
        EXPECT_FLOAT_EQ(r.xResolution, 300.0f);
        EXPECT_EQ(r.areaWidth, 1640);
        EXPECT_EQ(r.areaHeight, 2260);
        EXPECT_EQ(r.showUI, 1);
        EXPECT_EQ(r.imageMode, 1);
        EXPECT_EQ(r.scanRange, c.scanRange);
        EXPECT_EQ(r.pageCount, c.pagesToScan);
        EXPECT_EQ(r.landscape, 1);
        // Starting also writes to the settings: the argument is kept as showSourceUI, and
        // scanSaved drops to 0.
        EXPECT_EQ(s().showSourceUI, 1);
        EXPECT_EQ(s().scanSaved, 0);
        EXPECT_EQ(core_.nextPageNumber, 1);
    }
}

// Three start errors, three outcomes: a source that will not open gives a message and keeps the
// dialog, one that cannot be enabled gives no message, and a failed negotiation ends the dialog
// with -1.
TEST_F(ScanLoop, StartFailures) {
    client_.startResult = static_cast<int>(tw_ErrOpenSource);
    // The fake host starts out enabled, so without this the check below would pass even if the
    // core did nothing.
    host_.enabled = false;
    core_.StartScanning(false);
    EXPECT_TRUE(messages_.Showed(MSG_OPEN_DRIVER));
    EXPECT_TRUE(host_.enabled);
    EXPECT_EQ(host_.ended, 0);

    client_.startResult = static_cast<int>(tw_ErrEnableSource);
    messages_.shown.clear();
    core_.StartScanning(false);
    EXPECT_TRUE(messages_.shown.empty());

    client_.startResult = static_cast<int>(tw_ErrNegotiation);
    core_.StartScanning(false);
    EXPECT_TRUE(messages_.Showed(MSG_INTERNAL_ERROR));
    EXPECT_EQ(host_.ended, -1);
}

TEST_F(ScanLoop, PagesBecomePageFilesAndThumbnails) {
    core_.OnScan(false);
    EXPECT_FALSE(host_.enabled);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client_.Deliver(Dib(i)), 1);
    EXPECT_EQ(client_.freed, 3);
    EXPECT_EQ(host_.drawn, 3);  // the live page, without the source's window
    EXPECT_EQ(TempFiles(), (std::vector<std::string>{"Doc1.bmp", "Doc2.bmp", "Doc3.bmp"}));
    // A transfer event with 0 brings no page: nothing is stored and no page number is used up, as
    // the count of 3 below shows.
    EXPECT_EQ(OnScanEvent(tw_ImageTransferred, 0), 1);
    OnScanEvent(tw_BatchEnded, 1);
    // During a batch this is the number of the page to come; once the batch has ended it is that
    // of the last page stored, here 3.
    EXPECT_EQ(core_.nextPageNumber, 3);
    EXPECT_EQ(s().pageCount, 3);
    EXPECT_EQ(s().currentPage, 3);
    EXPECT_EQ(host_.thumbnailBuilds, 1);
    EXPECT_EQ(core_.pagesSaved, 0);
    EXPECT_TRUE(host_.enabled);
    // Page names count from 1 but store slots from 0, so page 2 sits in slot 1 and must equal the
    // second image delivered, variant 1.
    HGLOBAL page = store_.ReadPage(s().TempPageName(2).c_str(), 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(batchtest::GlobalBytes(page), Dib(1));
    // The block returned by ReadPage belongs to the caller.
    GlobalFree(page);

    // The next scan asks before clearing unsaved pages; Cancel keeps them.
    core_.OnScan(false);
    EXPECT_EQ(host_.clearQuestions, 1);
    EXPECT_EQ(TempFiles().size(), 3u);
    host_.clearAnswer = true;
    core_.OnScan(false);
    // The old pages are already gone although the new scan has delivered nothing yet.
    EXPECT_TRUE(TempFiles().empty());
}

// A batch the device or the source ends with a failure keeps the pages that came
// before it, and the utility stays usable: the window and the locked controls come back.
TEST_F(ScanLoop, FailedBatchKeepsThePagesReceivedBeforeTheFailure) {
    core_.OnScan(false);
    EXPECT_FALSE(host_.enabled);
    client_.Deliver(Dib());
    client_.Deliver(Dib(1));
    OnScanEvent(tw_BatchEnded, 0);
    EXPECT_EQ(TempFiles(), (std::vector<std::string>{"Doc1.bmp", "Doc2.bmp"}));
    EXPECT_EQ(s().pageCount, 2);
    // The pages kept still count as unsaved.
    EXPECT_EQ(s().scanSaved, 0);
    EXPECT_EQ(core_.pagesSaved, 0);
    // A batch ended with 0 shows no message by itself; the next test has one because a page write
    // failed first.
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_FALSE(host_.destroyed);
    EXPECT_TRUE(host_.enabled);
    EXPECT_EQ(host_.updates, 1);
}

TEST_F(ScanLoop, FailedPageWriteKeepsThePagesBeforeIt) {
    core_.StartScanning(false);
    EXPECT_EQ(client_.Deliver(Dib()), 1);
    EXPECT_EQ(client_.Deliver(Dib(1)), 1);
    const auto dib = Dib(2);
    // The header claims more than the block holds: the page is not written.
    EXPECT_EQ(client_.Deliver(dib, dib.size() - 16), -1);
    // The refused image is released as well: three deliveries, three releases.
    EXPECT_EQ(client_.freed, 3);
    // The message names the malformed page, not the disk.
    EXPECT_EQ(core_.errorMessageId, MSG_MALFORMED_PAGE);
    // The error noted at the failed delivery has to last until this event, after which its message
    // is checked.
    OnScanEvent(tw_BatchEnded, 0);
    EXPECT_EQ(TempFiles(), (std::vector<std::string>{"Doc1.bmp", "Doc2.bmp"}));
    EXPECT_EQ(s().pageCount, 2);
    EXPECT_EQ(core_.pagesSaved, 0);
    EXPECT_TRUE(messages_.Showed(MSG_MALFORMED_PAGE));
    EXPECT_FALSE(messages_.Showed(MSG_DISK_FULL));
    EXPECT_FALSE(host_.destroyed);
    EXPECT_TRUE(host_.enabled);
}

// The soft limit of open files for the life of the object, counted from the
// files the process holds now.
class OpenFileLimit {
public:
    // The limit is one above the highest descriptor number allowed. If 7 is the lowest free number
    // and spare is 24, the limit becomes 31 and numbers 7 to 30 can still be opened. A spare of 0
    // makes the next open fail with EMFILE.
    explicit OpenFileLimit(rlim_t spare) {
        getrlimit(RLIMIT_NOFILE, &old_);
        rlimit low = old_;
        low.rlim_cur = LowestFreeDescriptor() + spare;
        // A caller must check set() first, since a limit that was not applied would let the test
        // pass without testing anything.
        set_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~OpenFileLimit() { Restore(); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
    bool set() const { return set_; }
    // Can be called early and again from the destructor, because set_ is cleared after the first
    // time. The destructor covers a test that leaves through a failed ASSERT.
    void Restore() {
        if (set_) setrlimit(RLIMIT_NOFILE, &old_);
        set_ = false;
    }

private:
    static rlim_t LowestFreeDescriptor() {
        // dup returns the lowest unused number, so all numbers below it are taken. The copy is
        // closed at once and costs no descriptor.
        const int fd = dup(0);
        if (fd >= 0) close(fd);
        return fd >= 0 ? static_cast<rlim_t>(fd) : 0;
    }
    rlimit old_{};
    bool set_ = false;
};

// A film-transport roll holds far more frames than a process may have files
// open: a batch of hundreds of pages under a soft limit of a few dozen files
// scans, shows and saves every page.
TEST_F(ScanLoop, ABatchOfHundredsOfPagesNeedsNoOpenFilePerPage) {
    constexpr int kPages = 400;
    core_.StartScanning(false);
    // With 24 descriptors to spare, a store that kept one open per page would fail long before
    // page 400.
    OpenFileLimit limit(24);
    ASSERT_TRUE(limit.set());
    // Page p holds variant (p - 1) % 3: page 200 holds variant 1 and page 400 holds variant 0.
    for (int i = 0; i < kPages; ++i) ASSERT_EQ(client_.Deliver(Dib(i % 3)), 1) << "page " << i + 1;
    OnScanEvent(tw_BatchEnded, 1);
    EXPECT_EQ(s().pageCount, kPages);
    for (const int page : {1, kPages / 2, kPages}) {
        HGLOBAL read = store_.ReadPage(s().TempPageName(page).c_str(), page - 1);
        ASSERT_NE(read, nullptr) << page;
        EXPECT_EQ(batchtest::GlobalBytes(read), Dib((page - 1) % 3)) << page;
        GlobalFree(read);
    }
    struct Save {
        int fileType, numbering, next;
    };
    // PDF and multi-page TIFF use one number for the whole batch (1 to 2, 900 to 901), while
    // single TIFF uses one per page (1 to 401). Starting the last save at 900 keeps its file clear
    // of Doc001 to Doc400.
    for (const Save save :
         {Save{FILETYPE_PDF, 1, 2}, Save{FILETYPE_TIFF, 1, kPages + 1}, Save{FILETYPE_MULTI_TIFF, 900, 901}}) {
        s().fileType = save.fileType;
        s().numbering = save.numbering;
        EXPECT_EQ(store_.ExportPages(&s(), kPages), save.next) << save.fileType;
    }
    // Lifted before the outputs are read back, so the readers are not held to it.
    limit.Restore();
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(readback::ReadTiff(folders_.save.file("Doc900.tif")).size(), static_cast<size_t>(kPages));
    EXPECT_EQ(readback::ReadTiff(folders_.save.file("Doc400.tif")).size(), 1u);
    if (readback::HaveTool("pdfinfo")) {
        EXPECT_EQ(readback::PdfPageCount(folders_.save.file("Doc001.pdf")), kPages);
    }
    store_.DeleteAll(s().tempFolder, "Doc", kPages);
}

// A page file that cannot be written stops the batch with the reason the
// system gave, not with a full disk.
TEST_F(ScanLoop, AFailedPageFileNamesItsCause) {
    struct Case {
        const char* name;
        int error;
    };
    for (const Case c : {Case{"no file left to open", EMFILE}, Case{"temporary folder gone", ENOENT}}) {
        SCOPED_TRACE(c.name);
        messages_.shown.clear();
        core_.StartScanning(false);
        ASSERT_EQ(client_.Deliver(Dib()), 1);
        const std::string second = s().TempPageName(2);
        const std::string kept = folders_.temp.path() + ".kept";
        if (c.error == EMFILE) {
            // The limit lasts only to the end of this block, so the end of the batch and the
            // folder listing run with descriptors available again.
            OpenFileLimit limit(0);
            ASSERT_TRUE(limit.set());
            EXPECT_EQ(client_.Deliver(Dib(1)), -1);
        } else {
            ASSERT_EQ(rename(folders_.temp.path().c_str(), kept.c_str()), 0);
            EXPECT_EQ(client_.Deliver(Dib(1)), -1);
            // The folder is back before the batch ends, so the message must carry the error seen
            // at the write and not one met later.
            ASSERT_EQ(rename(kept.c_str(), folders_.temp.path().c_str()), 0);
        }
        OnScanEvent(tw_BatchEnded, 0);
        EXPECT_TRUE(messages_.Showed(MSG_PAGE_FILE_FAILED, second + "\n" + std::strerror(c.error)));
        EXPECT_FALSE(messages_.Showed(MSG_DISK_FULL));
        EXPECT_EQ(TempFiles(), (std::vector<std::string>{"Doc1.bmp"}));
        EXPECT_FALSE(host_.destroyed);
    }
}

TEST_F(ScanLoop, ThumbnailFailureDeletesThePages) {
    host_.thumbnailsWork = false;
    core_.StartScanning(false);
    client_.Deliver(Dib());
    OnScanEvent(tw_BatchEnded, 1);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_TRUE(messages_.Showed(MSG_THUMBNAILS));
    // With the pages deleted nothing is left to save, so the scan counts as saved.
    EXPECT_EQ(s().scanSaved, 1);
}

TEST_F(ScanLoop, PageThirtyThousandEndsTheBatch) {
    core_.StartScanning(false);
    // Jumps ahead in place of delivering 29998 pages.
    core_.nextPageNumber = 29999;
    EXPECT_EQ(client_.Deliver(Dib()), 1);
    // The answer 0 ends the batch but does not refuse the page: number 30000 is still written, as
    // the next line checks.
    EXPECT_EQ(client_.Deliver(Dib()), 0);
    EXPECT_TRUE(Exists(s().TempPageName(30000)));
    OnScanEvent(tw_BatchEnded, 1);
    EXPECT_EQ(core_.nextPageNumber, 30000);
    store_.DeleteAll(s().tempFolder, "Doc", 30000);
}

TEST_F(ScanLoop, AutomaticSavingExportsEachBatch) {
    s().autoSave = 1;
    // No dialog is scripted here, so one that opened would be answered with Cancel.
    s().saveDialogEachSession = 0;
    s().fileType = FILETYPE_MULTI_TIFF;
    s().compression = 2;
    core_.OnScan(false);
    ASSERT_TRUE(client_.started);
    for (int i = 0; i < 3; ++i) client_.Deliver(Dib(i));
    OnScanEvent(tw_BatchEnded, 1);
    EXPECT_EQ(s().numbering, 2);
    const auto pages = readback::ReadTiff(folders_.save.file("Doc001.tif"));
    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readback::Mismatches(pages[i].picture, readback::Expected(batchtest::OneBitPage(96, 80, i))), 0);
    }
    // A batch exported automatically builds no thumbnails.
    EXPECT_EQ(host_.thumbnailBuilds, 0);
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(ScanLoop, AutomaticSavingToAMissingFolderShows4010AndKeepsPages) {
    s().autoSave = 1;
    core_.StartScanning(false);
    client_.Deliver(Dib());
    // Changed only after a page has arrived, so the missing folder is met when the batch ends and
    // not at the start.
    s().SetSaveFolder(folders_.save.file("gone").c_str());
    OnScanEvent(tw_BatchEnded, 1);
    EXPECT_TRUE(messages_.Showed(MSG_PATH_MISSING));
    EXPECT_EQ(TempFiles(), (std::vector<std::string>{"Doc1.bmp"}));
    EXPECT_EQ(s().numbering, 1);
}

TEST_F(ScanLoop, AutomaticSavingWithoutPagesRemovesOnlyAnEmptyLeftover) {
    s().autoSave = 1;
    s().fileType = FILETYPE_PDF;
    // This is the name the next PDF would get. Empty, it is removed by a batch without pages; with
    // text in it, the same batch leaves it alone.
    const std::string name = folders_.save.write("Doc001.pdf", "");
    core_.StartScanning(false);
    OnScanEvent(tw_BatchEnded, 1);
    EXPECT_FALSE(Exists(name));
    folders_.save.write("Doc001.pdf", "an earlier save");
    core_.StartScanning(false);
    OnScanEvent(tw_BatchEnded, 1);
    EXPECT_TRUE(Exists(name));
    EXPECT_TRUE(host_.enabled);
}

TEST_F(ScanLoop, SourceWindowClosedGivesTheWindowBack) {
    core_.OnScan(true);
    EXPECT_FALSE(host_.enabled);
    client_.Deliver(Dib());
    EXPECT_EQ(host_.drawn, 0);  // the source shows its own window
    // Sent without a tw_BatchEnded before it: closing the source is enough to enable the window
    // again.
    OnScanEvent(tw_SourceClosed, 0);
    EXPECT_TRUE(host_.enabled);
}

TEST_F(ScanLoop, SaveCommandValidatesThenExports) {
    core_.StartScanning(false);
    client_.Deliver(Dib());
    client_.Deliver(Dib(1));
    OnScanEvent(tw_BatchEnded, 1);
    s().fileType = FILETYPE_BMP;
    // The two pages take 9999 and, after the wrap, 1, which leaves 2 as the next number.
    s().numbering = 9999;
    // Each entry is one round of the dialog. The missing folder brings it back with the focus on
    // the folder, the prefix with a path in it brings it back on the name, and the third is
    // accepted with the blanks around the folder trimmed.
    host_.saveDialogs = {{folders_.save.path() + "/missing", "Doc"},
                         {folders_.save.path(), "../Doc"},
                         {"  " + folders_.save.path() + "  ", "Scan"}};
    // Goes in as 1 and comes back as 1 after a save or as 0 after Cancel.
    int flag = 1;
    core_.SavePages(flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(host_.focuses, (std::vector<int>{FOCUS_NONE, FOCUS_FOLDER, FOCUS_NAME}));
    EXPECT_EQ(ListFolder(folders_.save.path()), (std::vector<std::string>{"Scan001.bmp", "Scan9999.bmp"}));
    EXPECT_STREQ(s().saveFolder, folders_.save.path().c_str());
    EXPECT_STREQ(s().namePrefix, "Scan");
    EXPECT_EQ(s().numbering, 2);
    EXPECT_EQ(core_.pagesSaved, 1);

    // Cancel in the Save dialog: nothing more happens.
    flag = 1;
    core_.SavePages(flag);
    EXPECT_EQ(flag, 0);
}

TEST_F(ScanLoop, HeldPdfNameReturnsToTheSaveDialog) {
    core_.StartScanning(false);
    client_.Deliver(Dib());
    OnScanEvent(tw_BatchEnded, 1);
    s().fileType = FILETYPE_PDF;
    const std::string held = folders_.save.write("Doc001.pdf", "held");
    const int fd = open(held.c_str(), O_RDONLY);
    // A flock belongs to the open file, not to the process, so this descriptor blocks the exporter
    // even though both run in the same process.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    host_.saveDialogs = {{folders_.save.path(), "Doc"}, {folders_.save.path(), "Other"}};
    // Answering No to the file-in-use message leads back to the dialog, where the second entry
    // supplies a free name.
    messages_.answers = {IDNO};
    int flag = 1;
    core_.SavePages(flag);
    close(fd);
    EXPECT_TRUE(messages_.Showed(MSG_FILE_IN_USE, held));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(s().numbering, 2);
    EXPECT_TRUE(Exists(folders_.save.file("Other001.pdf")));
    EXPECT_EQ(core_.pagesSaved, 1);
}

TEST_F(ScanLoop, FailedSaveLeavesThePagesUnsaved) {
    core_.StartScanning(false);
    client_.Deliver(Dib());
    OnScanEvent(tw_BatchEnded, 1);
    // Slot 0 is page 1. On POSIX a deleted file can still be read through an open descriptor, so
    // the slot is closed first to make the page really unreachable.
    store_.CloseSlot(0);
    ASSERT_EQ(unlink(s().TempPageName(1).c_str()), 0);
    host_.saveDialogs = {{folders_.save.path(), "Doc"}};
    int flag = 1;
    core_.SavePages(flag);
    EXPECT_TRUE(messages_.Showed(MSG_TEMP_PAGE_MISSING));
    EXPECT_EQ(core_.pagesSaved, 0);
    EXPECT_EQ(s().numbering, 1);
    EXPECT_TRUE(ListFolder(folders_.save.path()).empty());
}

TEST_F(ScanLoop, SaveAfterScanChecksTheStoredSettingsSilently) {
    // The stored folder and prefix are valid, so the answer is 1 and no dialog opens.
    EXPECT_EQ(core_.SaveAfterScan(), 1);
    EXPECT_TRUE(host_.focuses.empty());

    s().SetSaveFolder((folders_.save.path() + "/missing").c_str());
    // A bad folder gives the message and then the dialog; with nothing scripted that is a Cancel,
    // hence 0.
    EXPECT_EQ(core_.SaveAfterScan(), 0);
    EXPECT_TRUE(messages_.Showed(MSG_PATH_MISSING));
    EXPECT_EQ(host_.focuses, (std::vector<int>{FOCUS_FOLDER}));

    host_.saveDialogs = {{folders_.save.path(), "Fixed"}};
    EXPECT_EQ(core_.SaveAfterScan(), 1);
    EXPECT_STREQ(s().namePrefix, "Fixed");
}

}  // namespace
