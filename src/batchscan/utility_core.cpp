/*
 * Carries a scan batch from the Scan command to saved or displayed pages. OnScan clears the store
 * and calls StartScanning, which hands a record to the client; the client then reports through the
 * free OnScanEvent, whose only link to an object is g_running, and each image it delivers becomes
 * a numbered temporary page file. BatchEnded turns nextPageNumber into the number of pages
 * received and then exports them or has the host show them, so SavePages can use the same field as
 * its count. Both save flows repeat the Save dialog until folder, prefix and output files pass, or
 * the user cancels.
 */
#include "utility_core.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "utility_strings.h"
#include "win32/global_memory.h"
#include "win32/msgbox.h"

namespace batchscan {

namespace {

constexpr int kDefaultAreaWidth = 1640;
constexpr int kDefaultAreaHeight = 2260;
// In the scan record 0 becomes pageSize 0 with autoSize 1, while 54 is passed on as pageSize 54
// with maxSize 1; a size such as 3 sets neither flag.
constexpr int kPageSizeTrimming = 0;
constexpr int kPageSizeMaximum = 54;

// The core whose scan is running: the callback carries no context.
CUtilityCore* g_running = nullptr;

// After one of these StartScanning ends the dialog with -1; any other error gives the controls
// back to the user.
bool IsFatalClientError(uint32_t code) {
    return code == tw_ErrWrongState || code == tw_ErrNegotiation || code == tw_ErrNullArgument;
}

// Strips spaces only, so tabs stay. "  a b " gives first 2 and last 4, hence substr(2, 3), "a b";
// a text of nothing but spaces gives an empty string.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

int TwainScanClient::StartScan(HWND parent, tw_ScanCallback callback, __ScanSetInterface* settings) {
    return client_.StartScan(parent, callback, settings);
}

HGLOBAL TwainScanClient::GetScanImage() { return static_cast<HGLOBAL>(client_.GetScanImage()); }

void TwainScanClient::FreeScanImage() { client_.FreeScanImage(); }

int OnScanEvent(uint32_t kind, int value) { return g_running ? g_running->OnScanEvent(kind, value) : 0; }

// The four objects are held by reference and must outlive the core. The editable copies are taken
// here, so the settings have to be loaded before.
CUtilityCore::CUtilityCore(CUtilSettings& settings, CPageFiles& pages, ScanClient& client, UtilityHost& host)
    : folderCopy(settings.saveFolder),
      prefixCopy(settings.namePrefix),
      settings_(settings),
      pages_(pages),
      client_(client),
      host_(host) {
    g_running = this;
}

CUtilityCore::~CUtilityCore() {
    FreeShownImage();
    if (g_running == this) g_running = nullptr;
}

void CUtilityCore::FreeShownImage() {
    if (shownImage) GlobalFree(shownImage);
    shownImage = nullptr;
}

void CUtilityCore::DeleteAllPages() {
    // The largest count wins because pageCount is put back to 1 when a scan starts: with pageCount
    // 1 and 7 pages in the store, 7 files are deleted.
    pages_.DeleteAll(settings_.tempFolder, kTempPagePrefix, std::max({settings_.pageCount, pagesInStore_, 1}));
    pagesInStore_ = 0;
}

void CUtilityCore::DiscardScanPages(int count) {
    pages_.DeleteAll(settings_.tempFolder, kTempPagePrefix, count);
    pages_.size = 0;
    pagesInStore_ = 0;
}

void CUtilityCore::OnScan(bool showDriver) {
    if (settings_.autoSave) {
        DeleteAllPages();
        if (settings_.saveDialogEachSession) {
            // With 0 going in, SavePages only runs the dialog and its checks; the export follows
            // in BatchEnded. It comes back as 0 when the user cancels, and then no scan starts.
            int flag = 0;
            SavePages(flag);
            if (flag != 1) return;
        } else if (SaveAfterScan() != 1) {
            return;
        }
    } else if (pagesInStore_ > 0) {
        if (!pagesSaved && !host_.ConfirmClear()) return;
        DeleteAllPages();
        FreeShownImage();
        settings_.pageCount = 1;
        settings_.currentPage = 1;
        host_.DeleteThumbnails();
        host_.RepaintStrip();
        host_.ClearPageDisplay();
    }
    host_.LockForScan();
    // Disabled before the start, since StartScanning enables the window again when the client
    // refuses; the other order would leave it disabled after a failure.
    host_.EnableMainWindow(false);
    StartScanning(showDriver);
    scanning = true;
    FreeShownImage();
    settings_.pageCount = 1;
    settings_.currentPage = 1;
}

int CUtilityCore::StartScanning(bool show) {
    settings_.SetResolutionIndex(host_.ResolutionItemData(settings_));
    nextPageNumber = 1;
    settings_.currentPage = 1;
    settings_.showSourceUI = show ? 1 : 0;

    __ScanSetInterface record{};
    record.reserved0 = 0;
    record.xResolution = record.yResolution = settings_.GetResolution();
    record.areaLeft = 0;
    record.areaTop = 0;
    record.areaWidth = kDefaultAreaWidth;
    record.areaHeight = kDefaultAreaHeight;
    record.showUI = show ? 1 : 0;
    record.reserved8 = 0;
    // Range 4 with pagesToScan 12 gives 12, range 0 gives 1, and the other ranges send -1 in place
    // of a count.
    record.transferCount = settings_.scanRange == 4 ? settings_.pagesToScan : settings_.scanRange == 0 ? 1 : -1;
    record.imageMode = settings_.mode;
    record.reserved14 = 0;
    record.scanRange = settings_.scanRange;
    record.pageCount = settings_.pagesToScan;
    record.landscape = settings_.landscape;
    const int size = host_.PageSizeItemData(settings_);
    record.pageSize = size == kPageSizeTrimming ? 0 : size;
    record.autoSize = size == kPageSizeTrimming ? 1 : 0;
    record.maxSize = size == kPageSizeMaximum ? 1 : 0;
    lastRecord = record;

    settings_.currentPage = 1;
    settings_.scanSaved = 0;
    // A stop asked for before this point is forgotten, so a caller that wants it to hold must set
    // stopRequested again once the scan runs.
    stopRequested = false;
    errorMessageId = 0;
    errorInsert.clear();
    DeleteAllPages();

    g_running = this;
    // The client gets the member, not the local record, so the pointer stays valid after this
    // method has returned.
    const int result = client_.StartScan(host_.MainWindow(), &batchscan::OnScanEvent, &lastRecord);
    if (result == 0) return 0;
    if (IsFatalClientError(static_cast<uint32_t>(result))) {
        ShowUtilMessage(host_.MainWindow(), MSG_INTERNAL_ERROR, MB_ICONSTOP);
        host_.EndDialog(-1);
        return result;
    }
    if (static_cast<uint32_t>(result) == tw_ErrOpenSource) {
        ShowUtilMessage(host_.MainWindow(), MSG_OPEN_DRIVER, MB_ICONSTOP);
    }
    host_.UpdateControls();
    host_.BringToFront();
    host_.EnableMainWindow(true);
    return result;
}

// Returns 1 to go on, 0 to end the batch with this page kept, and -1 when the page could not be
// written.
int CUtilityCore::OnScanEvent(uint32_t kind, int value) {
    int result = 1;
    if (kind == tw_ImageTransferred && value == 1) {
        HGLOBAL image = client_.GetScanImage();
        FreeShownImage();
        if (settings_.showSourceUI == 0 && image) {
            // A copy, because FreeScanImage below releases the client's image. It is freed at the
            // end of this event, so DrawLivePage may not keep the handle.
            shownImage = CPageFiles::CopyDib(image);
            if (shownImage) host_.DrawLivePage(shownImage);
        }
        const std::string name = settings_.TempPageName(nextPageNumber);
        pages_.CloseSlot(nextPageNumber - 1);
        const int written =
            name.empty() ? PAGE_NOT_WRITTEN : pages_.WritePage(image, name.c_str(), nextPageNumber - 1);
        const int writeError = name.empty() ? ENAMETOOLONG : pages_.LastWriteError();
        result = 1;
        client_.FreeScanImage();
        if (written == PAGE_WRITTEN) {
            // After page 3 is written this is 4 and the store holds 3. Page 30000 makes it 30001,
            // which passes the limit and ends the batch.
            ++nextPageNumber;
            pagesInStore_ = nextPageNumber - 1;
            if (!pages_.GrowSlots()) result = 0;
            if (nextPageNumber > kMaxScanPages || stopRequested) result = 0;
        } else {
            // The pages already written stay; the batch stops and the message
            // says whether the page or its file was at fault, and why.
            result = -1;
            errorInsert.clear();
            if (written == PAGE_MALFORMED) {
                errorMessageId = MSG_MALFORMED_PAGE;
            } else if (writeError == ENOSPC || writeError == EDQUOT) {
                errorMessageId = MSG_DISK_FULL;
            } else {
                errorMessageId = MSG_PAGE_FILE_FAILED;
                errorInsert = (name.empty() ? std::string(settings_.tempFolder) : name) + "\n" +
                              std::strerror(writeError);
            }
        }
    } else if (kind == tw_SourceClosed) {
        FreeShownImage();
        host_.EnableMainWindow(true);
        host_.UpdateControls();
        host_.BringToFront();
    } else if (kind == tw_BatchEnded) {
        BatchEnded(value != 0);
    }
    FreeShownImage();
    return result;
}

void CUtilityCore::BatchEnded(bool normal) {
    // A batch that failed (a page write, the device, the source) ends with the
    // pages received before the failure: they are kept as after a normal end.
    settings_.scanSaved = 0;
    // Three received pages leave 4 here, which becomes 3; a batch without a page goes from 1 to 0.
    if (nextPageNumber >= 1) --nextPageNumber;
    const int count = nextPageNumber;
    if (settings_.autoSave) {
        host_.DisableForExport();
        ExportAfterScan(count);
    } else {
        settings_.pageCount = std::max(count, 1);
        settings_.currentPage = settings_.pageCount;
        if (!host_.BuildThumbnails()) {
            settings_.scanSaved = 1;
            FreeShownImage();
            DiscardScanPages(count);
            nextPageNumber = 1;
            ShowUtilMessage(host_.MainWindow(), MSG_THUMBNAILS, MB_ICONEXCLAMATION);
        }
        pagesSaved = 0;
    }
    if (!normal && errorMessageId != 0)
        ShowUtilMessage(host_.MainWindow(), errorMessageId, MB_ICONEXCLAMATION, errorInsert.c_str());
    // The source may not report its close after a failure: the controls the scan locked come back here.
    if (!normal) host_.UpdateControls();
    host_.EnableMainWindow(true);
    host_.BringToFront();
    host_.RepaintStrip();
}

void CUtilityCore::ExportAfterScan(int count) {
    if (count <= 0) {
        // Only an empty file is a leftover of a probe; a saved page of an earlier run stays.
        const std::string name = settings_.OutputName(settings_.numbering);
        struct stat st {};
        // lstat looks at the name itself, so a symbolic link is not a regular file here and stays.
        if (!name.empty() && lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
            unlink(name.c_str());
        }
        host_.RestoreAfterExport();
        host_.UpdateControls();
        return;
    }
    host_.BringToFront();
    const int result = pages_.ExportPages(&settings_, count);
    // A positive result is the number the next output file takes; zero or less is a failure code,
    // and numbering stays as it was.
    if (result > 0) {
        settings_.numbering = result;
    } else {
        ShowExportFailure(result);
    }
    host_.RestoreAfterExport();
    FreeShownImage();
    host_.RepaintStrip();
    host_.UpdateControls();
}

void CUtilityCore::ShowExportFailure(int result) {
    ShowUtilMessage(host_.MainWindow(), ExportResultMessage(result), MB_ICONEXCLAMATION);
}

// Checks the editable folder and prefix; a failure shows 4004 and sets the
// focus request for the Save dialog that the caller runs again.
bool CUtilityCore::ValidateCopies() {
    folderCopy = Trimmed(folderCopy);
    if (!CanWriteFolder(folderCopy.c_str())) {
        ShowFolderRefusal(host_.MainWindow(), folderCopy.c_str());
        // The dialog comes up again with the last accepted folder, while a refused prefix is left
        // for the user to correct.
        folderCopy = settings_.saveFolder;
        focusRequest = FOCUS_FOLDER;
        return false;
    }
    if (!CanUsePrefix(folderCopy.c_str(), prefixCopy.c_str())) {
        ShowUtilMessage(host_.MainWindow(), MSG_INVALID_NAME, MB_ICONEXCLAMATION);
        focusRequest = FOCUS_NAME;
        return false;
    }
    return true;
}

void CUtilityCore::SavePages(int& flag) {
    // Read before flag is reused for the answer.
    const bool exportAfter = flag == 1;
    flag = 1;
    const int count = std::max(nextPageNumber, 0);
    for (;;) {
        if (!host_.RunSaveDialog(folderCopy, prefixCopy, focusRequest)) {
            flag = 0;
            return;
        }
        focusRequest = FOCUS_NONE;
        if (!ValidateCopies()) continue;
        if (!settings_.SetSaveFolder(folderCopy.c_str()) || !settings_.SetNamePrefix(prefixCopy.c_str())) {
            ShowUtilMessage(host_.MainWindow(), MSG_INVALID_NAME, MB_ICONEXCLAMATION);
            continue;
        }
        // Any other answer, such as a refused overwrite, leads back to the dialog, so only a pass
        // or Cancel ends the loop.
        if (CheckOutputFiles(&host_, settings_.saveFolder, settings_.namePrefix, settings_.numbering,
                             settings_.fileType, count) == OUTPUT_GO_ON) {
            break;
        }
    }
    if (!exportAfter) return;
    host_.DisableForExport();
    const int result = pages_.ExportPages(&settings_, count);
    if (result < 1) {
        ShowExportFailure(result);
    } else {
        settings_.numbering = result;
        pagesSaved = 1;
    }
    host_.RestoreAfterExport();
}

int CUtilityCore::SaveAfterScan() {
    folderCopy = settings_.saveFolder;
    prefixCopy = settings_.namePrefix;
    bool showDialog = false;
    for (;;) {
        // The first round checks the stored folder and prefix without a dialog; it appears only
        // after a check has failed.
        if (showDialog) {
            if (!host_.RunSaveDialog(folderCopy, prefixCopy, focusRequest)) return 0;
            focusRequest = FOCUS_NONE;
        }
        showDialog = true;
        if (!ValidateCopies()) continue;
        if (!settings_.SetSaveFolder(folderCopy.c_str()) || !settings_.SetNamePrefix(prefixCopy.c_str())) {
            ShowUtilMessage(host_.MainWindow(), MSG_INVALID_NAME, MB_ICONEXCLAMATION);
            continue;
        }
        if (CheckOutputFiles(&host_, settings_.saveFolder, settings_.namePrefix, settings_.numbering,
                             settings_.fileType) == OUTPUT_GO_ON) {
            return 1;
        }
    }
}

}  // namespace batchscan
