// The main dialog of the utility (CUtilityDlg): the scan settings, the
// toolbar, the page strip with its navigation, and the start-up and
// shut-down of the program around it.
#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "single_instance.h"
#include "utility_core.h"

class QComboBox;
class QLabel;
class QLocalServer;
class QPrinter;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTimer;
class QToolButton;

namespace batchscan {

class CDigitEdit;
class CPageStrip;
class CSpinButton;
class CViewWnd;

// Toolbar commands.
enum UtilityCommand : int {
    ID_CLEAR = 2000,
    ID_SCAN = 2001,
    ID_SAVE = 2002,
    ID_PREFERENCES = 2003,
    ID_SHOW_DRIVER = 2004,
    ID_HELP_TOPICS = 2005,
};

// How the dialog is built: the real program fills nothing; tests point it
// at their own folders and a scripted client.
struct UtilityOptions {
    std::string programFolder;              // empty: the running program's folder
    bool openTwain = true;                  // load the TWAIN client
    ScanClient* scanClient = nullptr;       // replaces the TWAIN client's scanning
    std::function<int()> checkModel;        // replaces the registry check
    bool singleInstance = true;
    std::string instanceName = kInstanceLockName;
};

// A row of the Page Size table.
struct PageSizeEntry {
    int code;
    int stringId;
    double width;   // inches
    double height;
};
const std::vector<PageSizeEntry>& PageSizeTable();
// The string id of a paper-size code, 0 when the table has none.
int PageSizeString(int code);

class CUtilityDlg : public QDialog, public UtilityHost {
public:
    explicit CUtilityDlg(UtilityOptions options = UtilityOptions(), QWidget* parent = nullptr);
    ~CUtilityDlg() override;

    // Creation and initialisation: 0 when the dialog is ready to run, -1 when
    // the program ends (the message was shown and everything cleaned up).
    int Start();
    // The end of the dialog's window: client, page files, settings, help.
    void Shutdown();
    bool Started() const { return started_; }

    // Commands.
    void OnClear();
    void OnScanCommand();
    void OnSaveCommand();
    void OnPreferences();
    void OnShowDriver();
    void OnHelp();
    void OnF1();
    // Help on the utility's help page; a message names the page when no program can show it.
    void ShowHelp(UINT command, DWORD_PTR data);
    void OnRestoreDefaults();
    void OnActualSize();
    void OnScanArea();
    void OnAbout();
    void OnGo();
    void OnShowPageKillFocus();
    void OnPrevPage();
    void OnNextPage();
    void OnPagesToScanDelta(int delta);
    void OnPagesToScanKillFocus();
    void OnModeSelEnd();
    void OnResolutionSelEnd();
    void OnPageSizeSelEnd();
    void OnScanRangeSelEnd();
    void OnUnitsSelEnd(int listId);
    void RunCommand(int id);
    // ShowPagesAfterScan: Show Page, "/ n", the strip's screens and thumbnails; 1 / 0.
    int ShowPagesAfterScan();
    // A key as the dialog's pre-translation sees it: true when consumed.
    bool PreTranslateKey(QObject* target, QKeyEvent* key);

    // UtilityHost.
    int ResolutionItemData(const CUtilSettings& settings) override;
    int PageSizeItemData(const CUtilSettings& settings) override;
    void EnableMainWindow(bool enable) override;
    void BringToFront() override;
    void LockForScan() override;
    void UpdateControls() override;
    void DisableForExport() override;
    void RestoreAfterExport() override;
    void ClearPageDisplay() override;
    bool BuildThumbnails() override { return ShowPagesAfterScan() == 1; }
    void DeleteThumbnails() override;
    void RepaintStrip() override;
    void DrawLivePage(HGLOBAL dib) override;
    void EndDialog(int result) override;
    void DestroyMainWindow() override;
    bool ConfirmClear() override;
    bool RunSaveDialog(std::string& folder, std::string& prefix, int focusRequest) override;
    int AskOverwrite(const char* fileName) override;

    CUtilSettings* Settings() const { return settings_.get(); }
    CPageFiles* Pages() const { return pages_.get(); }
    CUtilityCore* Core() const { return core_.get(); }
    CPageStrip* Strip() const { return strip_; }
    CViewWnd* Viewer() const { return viewer_; }
    QScrollBar* StripScrollBar() const { return stripScroll_; }
    QToolButton* ToolButton(int id) const;
    int ModelFlag() const { return modelFlag_; }
    int UnitsChoice() const { return unitsChoice_; }
    int AutoSaveCopy() const { return autoSaveCopy_; }
    const std::string& SourceName() const { return sourceName_; }
    int endResult = 0;

    // The desktop session asks to end: false refuses (unsaved pages and the
    // clear confirmation answered with Cancel). mayAsk: the session manager
    // lets the program ask the user.
    bool OnQueryEndSession(bool mayAsk = true);
    // The printer that Print Setup chooses and Print uses, for the program's life.
    QPrinter& Printer();

    void reject() override;
    void done(int result) override;
    int exec() override;
    // A signal asks the program to end: the scan stops as its Cancel stops
    // it, open dialogs close, and the dialog ends without a question once
    // the batch has ended (pages deleted, settings saved).
    void EndBySignal(int signal);
    // The signal that ends the program, 0 without one.
    int EndSignal() const { return endSignal_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool UnsavedPages() const;
    void BuildControls();
    void BuildToolbar();
    void InitControls();
    void SetScanLabel();
    void SetToolbar(std::initializer_list<std::pair<int, bool>> states);
    void EnableIds(std::initializer_list<int> ids, bool enable);
    void ShowIds(std::initializer_list<int> ids, bool show);
    void SetPagesToScan(int n);
    int ShowPageNumber() const;
    QImage ReadShownPage();
    void CleanUpFailedStart();
    // The visible, enabled window owned by this one the deepest (the
    // progress window over the source's), or null.
    QWidget* ScanWindow() const;
    // The window that takes the keys: a modal one, else during a scan the
    // scan's window, else this one.
    QWidget* KeyWindow();
    // Brings the window that takes the keys to the front (this one shown
    // again when minimised) and returns it.
    QWidget* FrontKeyWindow();
    // A close during a scan: the scan stops as by its Cancel, then the window closes as when idle.
    void StopScanThenClose();
    void CloseScanWindows();
    void CloseAfterScan();
    void EndWhenIdle();
    void CloseOtherWindows();
    bool AtOwnEventLoop() const;
    void BringOtherInstanceForward();
    void ListenForOtherInstances();

    UtilityOptions options_;
    std::unique_ptr<CUtilSettings> settings_;
    std::unique_ptr<tw_Interface> twain_;
    std::unique_ptr<TwainScanClient> twainScan_;
    std::unique_ptr<CPageFiles> pages_;
    std::unique_ptr<CUtilityCore> core_;
    CSingleInstance instance_;
    QLocalServer* raiseServer_ = nullptr;
    bool started_ = false;
    bool shutDown_ = false;
    bool settingsLoaded_ = false;
    bool sessionEnding_ = false;
    bool disabledForScan_ = false;
    // The window was closed while a scan ran: it closes once the scan has ended.
    bool closeAfterScan_ = false;
    QTimer* closeTimer_ = nullptr;
    int endSignal_ = 0;
    bool endingBySignal_ = false;
    QTimer* endTimer_ = nullptr;
    // The event loop level of the dialog's own loop (exec), or of its start
    // when it runs in another's loop.
    int execLevel_ = -1;
    int startLevel_ = 0;
    int modelFlag_ = 0;
    int unitsChoice_ = 0;
    int autoSaveCopy_ = 0;
    int saveDialogCopy_ = 1;
    int waitCursors_ = 0;
    double pageWidth150_ = 0, pageHeight150_ = 0;
    std::string sourceName_;
    std::map<int, QToolButton*> tools_;
    std::vector<QWidget*> settingLabels_;
    CPageStrip* strip_ = nullptr;
    QScrollBar* stripScroll_ = nullptr;
    CViewWnd* viewer_ = nullptr;
    std::unique_ptr<QPrinter> printer_;
};

}  // namespace batchscan
