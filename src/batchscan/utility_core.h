// The utility's scanning and saving core without windows: the Scan and Show
// Driver commands, StartScanning, the scan callback OnScanEvent with the page
// store, and the save flows SavePages and SaveAfterScan. The main dialog
// supplies its windows through UtilityHost and the TWAIN client through
// ScanClient.
#pragma once

#include <cstdint>
#include <string>

#include "page_files.h"
#include "save_checks.h"
#include "tw_interface.h"
#include "util_settings.h"

namespace batchscan {

constexpr int kMaxScanPages = 30000;
constexpr const char* kTempPagePrefix = "Doc";

// Focus requests of the Save and Preferences dialogs.
enum FocusRequest : int { FOCUS_NONE = 0, FOCUS_FOLDER = 1, FOCUS_NAME = 2 };

// What the core asks of the main dialog. The defaults do nothing and
// refuse every question, as a window that is not there would.
class UtilityHost : public OverwriteQuestion {
public:
    HWND MainWindow() const { return mainWindow_; }
    void SetMainWindow(HWND window) { mainWindow_ = window; }

    // Item data of the Resolution and Page Size lists' selections.
    virtual int ResolutionItemData(const CUtilSettings& settings) { return settings.resolutionIndex; }
    virtual int PageSizeItemData(const CUtilSettings& settings) { return settings.pageSize; }
    virtual void EnableMainWindow(bool /*enable*/) {}
    virtual void BringToFront() {}
    // The control states of the main dialog.
    virtual void LockForScan() {}
    virtual void UpdateControls() {}
    virtual void DisableForExport() {}
    virtual void RestoreAfterExport() {}
    virtual void ClearPageDisplay() {}
    // The page strip.
    virtual bool BuildThumbnails() { return true; }
    virtual void DeleteThumbnails() {}
    virtual void RepaintStrip() {}
    virtual void DrawLivePage(HGLOBAL /*dib*/) {}
    // Ends the main dialog with a result, or destroys it (the program ends).
    virtual void EndDialog(int /*result*/) {}
    virtual void DestroyMainWindow() {}
    // The clear confirmation: true for OK.
    virtual bool ConfirmClear() { return false; }
    // The Save dialog on the editable folder and prefix: true when it ends with Save.
    virtual bool RunSaveDialog(std::string& /*folder*/, std::string& /*prefix*/, int /*focusRequest*/) { return false; }
    int AskOverwrite(const char* /*fileName*/) override { return OUTPUT_ABORTED; }

private:
    HWND mainWindow_ = nullptr;
};

// The TWAIN client as the core uses it.
class ScanClient {
public:
    virtual ~ScanClient() = default;
    virtual int StartScan(HWND parent, tw_ScanCallback callback, __ScanSetInterface* settings) = 0;
    virtual HGLOBAL GetScanImage() = 0;
    virtual void FreeScanImage() = 0;
};

// ScanClient over twclient.so.
class TwainScanClient : public ScanClient {
public:
    explicit TwainScanClient(tw_Interface& client) : client_(client) {}
    int StartScan(HWND parent, tw_ScanCallback callback, __ScanSetInterface* settings) override;
    HGLOBAL GetScanImage() override;
    void FreeScanImage() override;

private:
    tw_Interface& client_;
};

class CUtilityCore {
public:
    CUtilityCore(CUtilSettings& settings, CPageFiles& pages, ScanClient& client, UtilityHost& host);
    ~CUtilityCore();
    CUtilityCore(const CUtilityCore&) = delete;
    CUtilityCore& operator=(const CUtilityCore&) = delete;

    // The Scan (showDriver false) and Show Driver commands.
    void OnScan(bool showDriver);
    // Fills the scan record from the settings and starts the client; its result.
    int StartScanning(bool show);
    // The scan callback of the running core.
    int OnScanEvent(uint32_t kind, int value);
    // The Save command's flow; flag 1 in asks for the export, flag out 1 when Save was chosen.
    void SavePages(int& flag);
    // Checks the stored folder, prefix and output files before a scan with automatic saving: 1 / 0.
    int SaveAfterScan();
    // Deletes every page file of the store.
    void DeleteAllPages();

    // The number of the next page while a scan runs; after it, the pages received.
    int nextPageNumber = 0;
    int errorMessageId = 0;
    // What the message of errorMessageId names: the page file and the system's reason.
    std::string errorInsert;
    bool scanning = false;
    // The batch is to stop: the page that comes in is kept, and no further one is asked for.
    bool stopRequested = false;
    int pagesSaved = 1;
    HGLOBAL shownImage = nullptr;
    // The main dialog's editable copies of the save folder and prefix.
    std::string folderCopy;
    std::string prefixCopy;
    int focusRequest = FOCUS_NONE;
    // The record handed to the client by the last StartScanning.
    __ScanSetInterface lastRecord{};

private:
    void FreeShownImage();
    void BatchEnded(bool normal);
    void ExportAfterScan(int count);
    void DiscardScanPages(int count);
    bool ValidateCopies();
    void ShowExportFailure(int result);

    CUtilSettings& settings_;
    CPageFiles& pages_;
    ScanClient& client_;
    UtilityHost& host_;
    int pagesInStore_ = 0;
};

// The tw_ScanCallback of the utility: forwards to the running core.
int OnScanEvent(uint32_t kind, int value);

}  // namespace batchscan
