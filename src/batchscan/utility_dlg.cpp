/*
 * Builds the main window, runs its commands and serves as the core's host. Start, called after
 * construction, takes the instance lock, loads the settings, opens the TWAIN client, creates the
 * core and fills the lists. Commands then change the shared CUtilSettings or call the core, which
 * calls back to lock controls, show pages and ask questions. During a scan the window is disabled,
 * and a close or signal sets stopRequested and polls until the batch has ended and nested event
 * loops have returned. Shutdown does its work once, whether from done, a failed start or the
 * destructor.
 */
#include "utility_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSessionManager>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#ifdef QF_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <cstdlib>

#include "controls.h"
#include "dib_image.h"
#include "installed_model.h"
#include "page_strip.h"
#include "pictures.h"
#include "qfui/qfui.h"
#include "save_checks.h"
#include "save_dialogs.h"
#include "small_dialogs.h"
#include "ui_strings.h"
#include "utility_strings.h"
#include "view_wnd.h"
#include "win32/global_memory.h"
#include "win32/module.h"
#include "win32/msgbox.h"

namespace batchscan {

namespace {

// Equal to kMaxScanPages, where the core ends a batch; a higher limit here would accept counts
// that a scan cannot reach.
constexpr int kMaxPagesToScan = 30000;
constexpr const char* kHelpFileName = "LVQFUT.HLP";
constexpr const char* kClosingTitle = "ClosePWUtility";
// How often an end asked for by a signal looks whether the scan has ended.
constexpr int kEndPollMs = 50;

// Controls hidden in every state.
constexpr int kHiddenIds[] = {1068, 1071, 1069, 1070, 1063, 1064, 1072, 1073, 1074, 1075, 1076, 1104, 1105,
                              1106, 1107, 1113, 1103, 1013, 1007, 1008, 1009, 1010, 1019, 1029};
// Enabled and disabled together. The last three are in kHiddenIds too, so enabling them does not
// bring them on screen.
constexpr int kSettingLists[] = {1047, 1002, 1006, 1011, 1068, 1069, 1070};

// Pads to at least three digits: 7 gives "007", 1234 gives "1234", 30000 gives "30000".
QString PagesText(int n) {
    if (n < 1000) return QString::asprintf("%03d", n);
    if (n < 10000) return QString::asprintf("%04d", n);
    return QString::asprintf("%05d", n);
}

// Leaves *out alone on failure, so callers set their fallback first. Empty text, letters and
// numbers too large for an int fail in toInt.
bool ParseNumber(const QString& text, int low, int high, int* out) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < low || n > high) return false;
    *out = n;
    return true;
}

// Asks the window manager to activate another program's window, as a task bar
// does on the user's click: a window's own request for itself may be refused
// while the user works in another program.
void ActivateOtherWindow(qulonglong window) {
#ifdef QF_HAVE_XCB
    // Null when Qt does not run on X11; the other window is then left where it is.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    static const char kActive[] = "_NET_ACTIVE_WINDOW";
    // X11 takes the name by length, without the ending NUL, hence sizeof - 1.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kActive - 1, kActive), nullptr);
    if (!atom) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = atom->atom;
    event.data.data32[0] = 2;  // source: on the user's behalf
    event.data.data32[1] = XCB_CURRENT_TIME;
    // xcb allocates the reply with malloc and leaves it to the caller; the atom has been copied
    // into the event by now.
    free(atom);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // The request goes to the root window with both substructure masks, which is how a window
    // manager receives it. The flush below matters because xcb only queues the event.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
#else
    (void)window;
#endif
}

std::string HelpFile(const CUtilSettings* settings, const std::string& programFolder) {
    (void)settings;
    std::string folder = programFolder;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "/" + kHelpFileName;
}

}  // namespace

const std::vector<PageSizeEntry>& PageSizeTable() {
    // Code, string id, width and height in inches. Codes 0 and 54 have no size of their own, hence
    // 0.0. The code is the list's item data and ends up in the scan record.
    static const std::vector<PageSizeEntry> table = {
        {0, 116, 0.0, 0.0},         {1, 106, 8.26771, 11.69291}, {2, 107, 7.165, 10.115},
        {3, 108, 8.5, 11.0},        {4, 109, 8.5, 14.0},         {5, 110, 5.845, 8.265},
        {6, 111, 10.08, 14.3307},   {7, 112, 5.05905, 7.16535},  {10, 113, 7.25, 10.5},
        {54, 136, 0.0, 0.0},
    };
    return table;
}

int PageSizeString(int code) {
    for (const PageSizeEntry& e : PageSizeTable())
        if (e.code == code) return e.stringId;
    return 0;
}

CUtilityDlg::CUtilityDlg(UtilityOptions options, QWidget* parent) : QDialog(parent), options_(std::move(options)) {
    // Afterwards the folder ends with a slash unless it is empty: "/opt/x" becomes "/opt/x/".
    // back() may not be called on an empty string, so that is tested first.
    if (options_.programFolder.empty()) options_.programFolder = ProgramFolder();
    if (!options_.programFolder.empty() && options_.programFolder.back() != '/') options_.programFolder += '/';
    setWindowTitle(UtilString(IDS_APP_TITLE));
    setWindowIcon(ProgramIcon());
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    settings_ = std::make_unique<CUtilSettings>();
    pages_ = std::make_unique<CPageFiles>();
    // The settings and page store exist before this call because the page strip is built with
    // references to both.
    BuildControls();
    // Key presses of all widgets pass through eventFilter this way; the destructor removes the
    // filter first, before the parts it uses are torn down.
    qApp->installEventFilter(this);
#ifndef QT_NO_SESSIONMANAGER
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        // allowsInteraction takes the right to ask from the session manager, and release must hand
        // it back once the question is answered. cancel stops the logout when the user keeps the
        // pages.
        const bool mayAsk = manager.allowsInteraction();
        const bool end = OnQueryEndSession(mayAsk);
        if (mayAsk) manager.release();
        if (!end) manager.cancel();
    });
#endif
}

CUtilityDlg::~CUtilityDlg() {
    qApp->removeEventFilter(this);
    Shutdown();
}

QToolButton* CUtilityDlg::ToolButton(int id) const {
    auto it = tools_.find(id);
    return it == tools_.end() ? nullptr : it->second;
}

void CUtilityDlg::BuildToolbar() {
    auto* bar = new QHBoxLayout;
    // Needs six consecutive command ids from ID_CLEAR on, in the order of the strings from 3000
    // and of the toolbar pictures.
    for (int i = 0; i < 6; ++i) {
        const int id = ID_CLEAR + i;
        auto* button = WithId(new QToolButton(this), id);
        button->setText(UiString(3000 + i));
        // The dialog's own Alt keys run these commands, not mnemonics.
        button->setShortcut(QKeySequence());
        button->setIcon(QIcon(QPixmap::fromImage(ToolbarImage(i))));
        button->setIconSize(QSize(kToolImageWidth, kToolImageHeight));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(UiString(id));
        connect(button, &QToolButton::clicked, this, [this, id] { RunCommand(id); });
        tools_[id] = button;
        bar->addWidget(button);
        if (id == ID_SAVE || id == ID_SHOW_DRIVER) {
            auto* separator = new QFrame(this);
            separator->setFrameShape(QFrame::VLine);
            bar->addWidget(separator);
        }
    }
    bar->addStretch();
    // The cast holds because BuildControls installs its QVBoxLayout before it calls this.
    static_cast<QVBoxLayout*>(layout())->addLayout(bar);
}

void CUtilityDlg::BuildControls() {
    auto* top = new QVBoxLayout(this);
    BuildToolbar();
    auto* body = new QHBoxLayout;
    top->addLayout(body);
    auto* left = new QGridLayout;
    body->addLayout(left);
    int row = 0;
    // Adds one row and remembers the label, so that LockForScan and UpdateControls can switch it
    // along with its list.
    auto addList = [&](const char* text, int id) {
        auto* label = new QLabel(text, this);
        auto* list = WithId(new QComboBox(this), id);
        label->setBuddy(list);
        settingLabels_.push_back(label);
        left->addWidget(label, row, 0);
        left->addWidget(list, row++, 1, 1, 2);
        return list;
    };
    QComboBox* mode = addList("&Mode :", 1047);
    QComboBox* resolution = addList("&Resolution :", 1002);
    QComboBox* pageSize = addList("Pag&e Size :", 1006);
    QComboBox* scanRange = addList("Sca&n Range :", 1011);
    // Tool tips only on the controls the dialog registers for them.
    resolution->setToolTip(UiString(1002));
    pageSize->setToolTip(UiString(1006));
    auto* pagesLabel = WithId(new QLabel("Pages &to Scan :", this), 1052);
    auto* pagesEdit = WithId(new CDigitEdit(this), 1110);
    auto* pagesSpin = WithId(new CSpinButton(this), 1114);
    pagesLabel->setBuddy(pagesEdit);
    left->addWidget(pagesLabel, row, 0);
    left->addWidget(pagesEdit, row, 1);
    left->addWidget(pagesSpin, row++, 2);
    left->addWidget(WithId(new QLabel("Screen Image :", this), 1053), row++, 0, 1, 3);
    auto* portraitPicture = WithId(new QLabel(this), 1111);
    portraitPicture->setPixmap(QPixmap::fromImage(OrientationPicture(false)));
    auto* landscapePicture = WithId(new QLabel(this), 1112);
    landscapePicture->setPixmap(QPixmap::fromImage(OrientationPicture(true)));
    auto* portrait = WithId(new QRadioButton("P&ortrait", this), 1108);
    auto* landscape = WithId(new QRadioButton("&Landscape", this), 1109);
    portrait->setToolTip(UiString(1108));
    landscape->setToolTip(UiString(1109));
    left->addWidget(portraitPicture, row, 0);
    left->addWidget(portrait, row++, 1, 1, 2);
    left->addWidget(landscapePicture, row, 0);
    left->addWidget(landscape, row++, 1, 1, 2);
    auto* restore = WithId(new QPushButton("Restore De&faults", this), 1057);
    restore->setToolTip(UiString(1057));
    left->addWidget(restore, row++, 0, 1, 3);
    // Kept hidden: two-sided, units, sizes and the spare page controls.
    auto* twoSidedLabel = WithId(new QLabel("2-Sided :", this), 1071);
    QComboBox* twoSided = WithId(new QComboBox(this), 1068);
    twoSided->setToolTip(UiString(1068));
    left->addWidget(twoSidedLabel, row, 0);
    left->addWidget(twoSided, row++, 1);
    for (int id : {1069, 1070}) {
        auto* list = WithId(new QComboBox(this), id);
        list->setToolTip(UiString(id));
        left->addWidget(list, row++, 1);
        // activated reports a user's choice even when the row stays the same; currentIndexChanged
        // also reports changes made in code.
        connect(list, &QComboBox::activated, this, [this, id] { OnUnitsSelEnd(id); });
        connect(list, &QComboBox::currentIndexChanged, this, [this, id] { OnUnitsSelEnd(id); });
    }
    for (int id : {1063, 1064, 1072, 1075, 1076, 1104, 1105, 1106, 1107, 1113, 1103}) {
        left->addWidget(WithId(new QLabel(this), id), row++, 0);
    }
    left->addWidget(WithId(new QLabel("0", this), 1073), row++, 0);
    left->addWidget(WithId(new QLabel("0", this), 1074), row++, 0);
    auto* all = WithId(new QCheckBox("ALL", this), 1013);
    auto* pageEdit = WithId(new CDigitEdit(this), 1007);
    auto* pageSpin = WithId(new CSpinButton(this), 1008);
    auto* prev = WithId(new QPushButton("<<", this), 1009);
    auto* next = WithId(new QPushButton(">>", this), 1010);
    auto* full = WithId(new QPushButton("Full Image View", this), 1019);
    auto* area = WithId(new QPushButton("Scan Area...", this), 1029);
    for (QWidget* w : std::initializer_list<QWidget*>{all, pageEdit, pageSpin, prev, next, full, area}) {
        left->addWidget(w, row++, 0);
        w->setEnabled(false);
    }
    left->setRowStretch(row, 1);

    // The page strip and its navigation.
    auto* right = new QVBoxLayout;
    body->addLayout(right, 1);
    auto* frame = WithId(new QFrame(this), 1000);
    frame->setFrameShape(QFrame::Box);
    frame->setMinimumSize(300, 360);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->setSpacing(0);
    stripScroll_ = new QScrollBar(Qt::Vertical, frame);
    strip_ = new CPageStrip(frame, *settings_, *pages_, stripScroll_);
    frameLayout->addWidget(strip_, 1);
    frameLayout->addWidget(stripScroll_);
    right->addWidget(frame, 1);
    auto* nav = new QHBoxLayout;
    right->addLayout(nav);
    auto* showLabel = WithId(new QLabel("Sho&w Page :", this), 1078);
    auto* showPage = WithId(new CDigitEdit(this), 1005);
    showLabel->setBuddy(showPage);
    showPage->setMaxLength(5);
    showPage->setToolTip(UiString(1005));
    auto* count = WithId(new QLabel(QString(UiString(124)) + "0", this), 1022);
    auto* go = WithId(new QPushButton("Go", this), 1042);
    go->setToolTip(UiString(1042));
    auto* actual = WithId(new QPushButton("Actual S&ize...", this), 1023);
    actual->setToolTip(UiString(1023));
    nav->addWidget(showLabel);
    nav->addWidget(showPage);
    nav->addWidget(count);
    nav->addWidget(go);
    nav->addStretch();
    nav->addWidget(actual);
    // Without this Qt would make a button of a dialog the default on focus, and Enter in a field
    // could press one of them.
    for (QPushButton* b : {go, actual, restore, prev, next, full, area}) b->setAutoDefault(false);

    // The message map.
    connect(mode, &QComboBox::activated, this, [this] { OnModeSelEnd(); });
    // activated comes only from the user, not from setCurrentIndex, so code that selects a row has
    // to call the handler itself, as OnRestoreDefaults does.
    connect(resolution, &QComboBox::activated, this, [this] { OnResolutionSelEnd(); });
    connect(pageSize, &QComboBox::activated, this, [this] { OnPageSizeSelEnd(); });
    connect(scanRange, &QComboBox::activated, this, [this] { OnScanRangeSelEnd(); });
    connect(twoSided, &QComboBox::activated, this, [this](int index) { settings_->twoSided = index; });
    pagesSpin->onDeltaPos = [this](int delta) { OnPagesToScanDelta(delta); };
    pagesEdit->onKillFocus = [this] { OnPagesToScanKillFocus(); };
    // clicked too stays silent on setChecked, so OnRestoreDefaults sets landscape itself next to
    // the button.
    connect(portrait, &QRadioButton::clicked, this, [this] { settings_->landscape = 0; });
    connect(landscape, &QRadioButton::clicked, this, [this] { settings_->landscape = 1; });
    connect(restore, &QPushButton::clicked, this, [this] { OnRestoreDefaults(); });
    connect(go, &QPushButton::clicked, this, [this] { OnGo(); });
    connect(actual, &QPushButton::clicked, this, [this] { OnActualSize(); });
    connect(prev, &QPushButton::clicked, this, [this] { OnPrevPage(); });
    connect(next, &QPushButton::clicked, this, [this] { OnNextPage(); });
    connect(area, &QPushButton::clicked, this, [this] { OnScanArea(); });
    connect(all, &QCheckBox::toggled, this, [pageEdit, pageSpin](bool checked) {
        pageEdit->setEnabled(!checked);
        pageSpin->setEnabled(!checked);
    });
    showPage->onKillFocus = [this] { OnShowPageKillFocus(); };
    strip_->onSelect = [showPage](int page) { showPage->setText(QString::asprintf("%d", page)); };
    strip_->onOpenViewer = [this] { OnActualSize(); };
    strip_->onReadFailure = [this] { UpdateControls(); };

    // The system menu's About, as the window's context menu.
    auto* aboutAction = new QAction(UtilString(IDS_ABOUT), this);
    connect(aboutAction, &QAction::triggered, this, [this] { OnAbout(); });
    addAction(aboutAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    for (int id : kHiddenIds) {
        if (QWidget* w = FindControl(this, id)) w->setVisible(false);
    }
}

// Returns 0 when the dialog can run, -1 with endResult -1 when it must not. The order matters: the
// settings come before the core, the core before the lists, and the lists before the model test
// that rewrites one of them.
int CUtilityDlg::Start() {
    startLevel_ = QThread::currentThread()->loopLevel();
    // OnCreate: one instance per user.
    if (options_.singleInstance && !instance_.Acquire(options_.instanceName.c_str())) {
        setWindowTitle(kClosingTitle);
        BringOtherInstanceForward();
        endResult = -1;
        return -1;
    }
    if (options_.singleInstance) ListenForOtherInstances();

    settings_->Load(options_.programFolder);
    settingsLoaded_ = true;
    if (options_.openTwain) twain_ = std::make_unique<tw_Interface>();
    SetMainWindow(qfui::Hwnd(this));
    qfui::SetWindowProc(this, [](const MSG&) -> LRESULT { return 0; });
    ScanClient* client = options_.scanClient;
    if (!client && twain_) {
        twainScan_ = std::make_unique<TwainScanClient>(*twain_);
        client = twainScan_.get();
    }
    if (!client) {
        // No client at all: a client that refuses every scan keeps the dialog usable.
        struct NoClient : ScanClient {
            // tw_ErrLoad is not among the codes the core treats as fatal, so a scan attempt just
            // unlocks the controls again.
            int StartScan(HWND, tw_ScanCallback, __ScanSetInterface*) override { return static_cast<int>(tw_ErrLoad); }
            HGLOBAL GetScanImage() override { return nullptr; }
            void FreeScanImage() override {}
        };
        // Static because the core keeps a reference to it.
        static NoClient none;
        client = &none;
    }
    // Created after the parts it refers to, and after Load, because its constructor copies the
    // save folder and prefix.
    core_ = std::make_unique<CUtilityCore>(*settings_, *pages_, *client, *this);
    // Hands messages to the TWAIN client while there is one; the lambda holds this, so Shutdown
    // must take it out before the dialog goes.
    qfui::SetPreTranslate([this](MSG* msg) { return twain_ && twain_->HandleMessage(nullptr, msg) != 0; });

    if (twain_) {
        // Taken before Open, so that the message below names only the load failures this call
        // caused.
        const uint64_t loadFailures = QfModuleLoadFailures();
        const auto result = static_cast<uint32_t>(twain_->Open());
        // These two end the start, whereas tw_ErrLoad below only warns and lets the utility open.
        if (result == tw_ErrNoEntry || result == tw_ErrWrongState) {
            ShowUtilMessage(MainWindow(), result == tw_ErrNoEntry ? MSG_NO_DSM_ENTRY : MSG_INTERNAL_ERROR, MB_ICONSTOP);
            CleanUpFailedStart();
            return -1;
        }
        if (result == tw_ErrLoad) {
            // The utility goes on without a source manager; the user learns which file failed, and why.
            const std::string why = QfModuleLoadFailuresSince(loadFailures);
            ShowUtilMessage(MainWindow(), MSG_NO_SOURCE_MANAGER, MB_ICONEXCLAMATION,
                            why.empty() ? "TWAIN_32.DLL" : why.c_str());
        }
    }
    InitControls();
    // PrepareTempFolder has shown its own message by the time it returns 0.
    if (!settings_->PrepareTempFolder()) {
        CleanUpFailedStart();
        return -1;
    }
    modelFlag_ = options_.checkModel ? options_.checkModel()
                                     : CheckInstalledModel(kModelKey1, kModelKey2, kModelKey3, HKEY_LOCAL_MACHINE);
    if (modelFlag_ == MODEL_NO_KEY) {
        ShowUtilMessage(MainWindow(), MSG_REGISTRY, MB_ICONSTOP);
        CleanUpFailedStart();
        return -1;
    }
    if (modelFlag_ == MODEL_QF90 || modelFlag_ == MODEL_QF70) {
        auto* range = Control<QComboBox>(this, 1011);
        range->clear();
        range->addItem(UtilString(IDS_CURRENT_PAGE), 0);
        range->setCurrentIndex(0);
    }
    // Repeated here because InitControls ran UpdateControls before modelFlag_ was known.
    ShowIds({1053, 1111, 1112, 1108, 1109}, modelFlag_ == MODEL_QF90_TRN || modelFlag_ == MODEL_QF90);
    started_ = true;
    return 0;
}

// The window never runs after this, so Shutdown is called directly and done is not involved.
void CUtilityDlg::CleanUpFailedStart() {
    endResult = -1;
    Shutdown();
}

void CUtilityDlg::InitControls() {
    CUtilSettings& s = *settings_;
    auto* mode = Control<QComboBox>(this, 1047);
    for (int i = 0; i < 3; ++i) mode->addItem(UtilString(133 + i), i);
    mode->setCurrentIndex(std::clamp(s.mode, 0, 2));
    if (twain_) {
        const char* name = twain_->GetSelecedDS(MainWindow());
        sourceName_ = name ? name : "";
    }
    auto* resolution = Control<QComboBox>(this, 1002);
    // Rows and settings values differ: row 1 carries 2 and row 2 carries 1. Selection therefore
    // goes through findData; index 1 selects row 2, and an unknown value gives -1, raised to row
    // 0.
    resolution->addItem(UtilString(103), 0);
    resolution->addItem(UtilString(105), 2);
    resolution->addItem(UtilString(104), 1);
    resolution->setCurrentIndex(std::max(0, resolution->findData(s.resolutionIndex)));
    auto* pageSize = Control<QComboBox>(this, 1006);
    // Row order counts for OnRestoreDefaults, which picks row 1 (code 3) or row 0 (code 1).
    for (int code : {1, 3, 2, 0, 54}) pageSize->addItem(UiString(PageSizeString(code)), code);
    pageSize->setCurrentIndex(std::max(0, pageSize->findData(s.pageSize)));
    auto* range = Control<QComboBox>(this, 1011);
    for (int i = 0; i < 5; ++i) range->addItem(UtilString(306 + i), i);
    // Here the row is the value itself; clamp keeps a number from the settings file inside the
    // five rows.
    range->setCurrentIndex(std::clamp(s.scanRange, 0, 4));
    auto* spin = Control<CSpinButton>(this, 1114);
    spin->SetRange(1, kMaxPagesToScan);
    // Each start begins with 1: the settings file has no field for the count.
    SetPagesToScan(1);
    core_->folderCopy = s.saveFolder;
    core_->prefixCopy = s.namePrefix;
    autoSaveCopy_ = s.autoSave;
    saveDialogCopy_ = s.saveDialogEachSession;
    unitsChoice_ = s.units == 1 ? 1 : 0;
    UpdateControls();
    Control<QRadioButton>(this, s.landscape ? 1109 : 1108)->setChecked(true);
    SetScanLabel();
    SetToolbar({{ID_SAVE, false}});
}

// Keeps the field, the spin button and the setting on one value; 5 shows as "005". Change the
// count only through here, or the three drift apart.
void CUtilityDlg::SetPagesToScan(int n) {
    Control<CDigitEdit>(this, 1110)->setText(PagesText(n));
    Control<CSpinButton>(this, 1114)->SetPos(n);
    settings_->pagesToScan = n;
}

void CUtilityDlg::SetScanLabel() {
    QToolButton* scan = ToolButton(ID_SCAN);
    scan->setText(UiString(settings_->autoSave ? 3006 : 3001));
    // setText would take a shortcut from an & in the new label, so it is cleared after every
    // change.
    scan->setShortcut(QKeySequence());
    scan->setToolTip(UiString(settings_->autoSave ? 2006 : 2001));
}

void CUtilityDlg::SetToolbar(std::initializer_list<std::pair<int, bool>> states) {
    for (const auto& [id, enable] : states)
        if (QToolButton* b = ToolButton(id)) b->setEnabled(enable);
}

void CUtilityDlg::EnableIds(std::initializer_list<int> ids, bool enable) {
    for (int id : ids)
        if (QWidget* w = FindControl(this, id)) w->setEnabled(enable);
}

void CUtilityDlg::ShowIds(std::initializer_list<int> ids, bool show) {
    for (int id : ids)
        if (QWidget* w = FindControl(this, id)) w->setVisible(show);
}

// Sets the idle state without pages: empty page display, settings unlocked, Save and Clear off. It
// also undoes LockForScan, as ShowPagesAfterScan does when there are pages.
void CUtilityDlg::UpdateControls() {
    auto* showPage = Control<CDigitEdit>(this, 1005);
    showPage->clear();
    showPage->setEnabled(false);
    Control<QLabel>(this, 1022)->setText(QString(UiString(124)) + "0");
    ShowIds({1042}, false);
    EnableIds({1023}, false);
    const bool orientation = modelFlag_ == MODEL_QF90_TRN || modelFlag_ == MODEL_QF90;
    ShowIds({1053, 1111, 1112, 1108, 1109}, orientation);
    strip_->SetScrollVisible(false);
    for (int id : kHiddenIds)
        if (QWidget* w = FindControl(this, id)) w->setVisible(false);
    // Range 4 is the one for which the core takes the transfer count from pagesToScan.
    EnableIds({1110, 1114, 1052}, settings_->scanRange == 4);
    for (int id : kSettingLists) EnableIds({id}, true);
    for (QWidget* label : settingLabels_) label->setEnabled(true);
    EnableIds({1057, 1053, 1108, 1109, 1078, 1022}, true);
    SetToolbar({{ID_CLEAR, false}, {ID_SAVE, false}, {ID_SCAN, true}, {ID_PREFERENCES, true},
                {ID_SHOW_DRIVER, true}, {ID_HELP_TOPICS, true}});
    Control<QComboBox>(this, 1047)->setFocus();
}

// Switches single controls off, on top of the disabled window, so they stay off when only the
// window is enabled again.
void CUtilityDlg::LockForScan() {
    for (int id : kSettingLists) EnableIds({id}, false);
    for (QWidget* label : settingLabels_) label->setEnabled(false);
    EnableIds({1110, 1114, 1052, 1029, 1057, 1108, 1109, 1005, 1042, 1023, 1078, 1022, 1009, 1010, 1013, 1007,
               1008},
              false);
    Control<CDigitEdit>(this, 1005)->clear();
    Control<QLabel>(this, 1022)->setText(QString(UiString(124)) + "0");
    SetToolbar({{ID_CLEAR, false}, {ID_SCAN, false}, {ID_SAVE, false}, {ID_PREFERENCES, false},
                {ID_SHOW_DRIVER, false}, {ID_HELP_TOPICS, false}});
}

void CUtilityDlg::DisableForExport() {
    SetToolbar({{ID_CLEAR, false}, {ID_SCAN, false}, {ID_SAVE, false}, {ID_PREFERENCES, false},
                {ID_SHOW_DRIVER, false}, {ID_HELP_TOPICS, false}});
    if (settings_->autoSave) {
        EnableIds({1002, 1006, 1068, 1047, 1069, 1070, 1057}, false);
    } else {
        EnableIds({1005, 1042, 1023}, false);
    }
    // The export runs with the wait cursor.
    qfui::BeginWaitCursor();
    // Counted so that RestoreAfterExport ends only a cursor that was begun and Shutdown can end
    // one left over.
    ++waitCursors_;
}

void CUtilityDlg::RestoreAfterExport() {
    if (waitCursors_ > 0) {
        --waitCursors_;
        qfui::EndWaitCursor();
    }
    if (!settings_->autoSave) {
        // After a manual save the pages are still there, so Clear and Save come back while
        // Preferences stays off.
        SetToolbar({{ID_CLEAR, true}, {ID_SCAN, true}, {ID_SAVE, true}, {ID_SHOW_DRIVER, true},
                    {ID_HELP_TOPICS, true}, {ID_PREFERENCES, false}});
        EnableIds({1005, 1042, 1023}, true);
    } else {
        SetToolbar({{ID_SCAN, true}, {ID_PREFERENCES, true}, {ID_SHOW_DRIVER, true}, {ID_HELP_TOPICS, true},
                    {ID_CLEAR, false}, {ID_SAVE, false}});
        // ExportAfterScan calls UpdateControls afterwards, which enables these again.
        for (int id : kSettingLists) EnableIds({id}, false);
        EnableIds({1057}, false);
    }
}

void CUtilityDlg::ClearPageDisplay() {
    auto* showPage = Control<CDigitEdit>(this, 1005);
    showPage->clear();
    showPage->setEnabled(false);
    Control<QLabel>(this, 1022)->setText(QString(UiString(124)) + "0");
    EnableIds({1078, 1022, 1042, 1023}, false);
    strip_->SetScrollVisible(false);
}

int CUtilityDlg::ShowPagesAfterScan() {
    // Holds the pages received, since BatchEnded lowers it before asking for thumbnails; while a
    // scan runs it would be one too many.
    const int pages = core_ ? core_->nextPageNumber : settings_->pageCount;
    auto* showPage = Control<CDigitEdit>(this, 1005);
    showPage->setText(pages > 0 ? "1" : "");
    showPage->setEnabled(true);
    Control<QLabel>(this, 1022)->setText(QString(UiString(124)) + QString::number(std::max(pages, 0)));
    strip_->screens = CPageStrip::ScreensFor(pages);
    stripScroll_->setRange(1, strip_->screens);
    stripScroll_->setValue(1);
    // A screen shows four pages: with 3 there is no bar and 3 thumbnails are built, with 9 the bar
    // appears and the first 4 are built.
    strip_->SetScrollVisible(pages > 4);
    EnableIds({1005, 1078, 1022, 1042, 1023, 1029, 1057}, true);
    for (int id : kSettingLists) EnableIds({id}, true);
    for (QWidget* label : settingLabels_) label->setEnabled(true);
    SetToolbar({{ID_CLEAR, true}, {ID_SCAN, true}, {ID_SHOW_DRIVER, true}, {ID_HELP_TOPICS, true},
                {ID_PREFERENCES, false}, {ID_SAVE, !settings_->autoSave}});
    strip_->screen = 1;
    strip_->selectedPage = 1;
    // A logout may have been answered and then called off; new pages need the question again on
    // close.
    sessionEnding_ = false;
    const int result = strip_->BuildThumbnails(0, std::min(settings_->pageCount, 4));
    strip_->update();
    return result;
}

void CUtilityDlg::DeleteThumbnails() { strip_->DeleteThumbnails(); }

void CUtilityDlg::RepaintStrip() { strip_->update(); }

// The handle stays the core's, which frees it at the end of the event.
void CUtilityDlg::DrawLivePage(HGLOBAL dib) { strip_->DrawLivePage(GlobalDibToImage(dib)); }

int CUtilityDlg::ResolutionItemData(const CUtilSettings& settings) {
    auto* list = Control<QComboBox>(this, 1002);
    return list && list->currentIndex() >= 0 ? list->currentData().toInt() : settings.resolutionIndex;
}

int CUtilityDlg::PageSizeItemData(const CUtilSettings& settings) {
    auto* list = Control<QComboBox>(this, 1006);
    return list && list->currentIndex() >= 0 ? list->currentData().toInt() : settings.pageSize;
}

void CUtilityDlg::EnableMainWindow(bool enable) {
    // Disabled from the start of a scan to the end of its batch or of the
    // source's window; a close meanwhile stops the scan and waits for that end.
    disabledForScan_ = !enable;
    setEnabled(enable);
    // After the end of the batch has been handled, from the event loop.
    if (enable && closeAfterScan_) QTimer::singleShot(0, this, [this] { CloseAfterScan(); });
}

QWidget* CUtilityDlg::ScanWindow() const {
    // The progress window may sit over the source's window, which sits over
    // this one: the window owned the deepest is the one in front of the others.
    QWidget* found = nullptr;
    int deepest = 0;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == this || !window->isVisible() || !window->isEnabled()) continue;
        int depth = 0;
        const QWidget* owner = window;
        // Climbs the owners and counts the steps: the source's window owned by this one has depth
        // 1, a progress window over it depth 2. A window of another chain ends at null and is
        // passed over.
        while (owner && owner != this) {
            owner = owner->parentWidget() ? owner->parentWidget()->window() : nullptr;
            ++depth;
        }
        if (owner == this && depth > deepest) {
            found = window;
            deepest = depth;
        }
    }
    return found;
}

// Order of preference: an open modal dialog, then during a scan the frontmost scan window, else
// this window.
QWidget* CUtilityDlg::KeyWindow() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this && modal->isVisible()) return modal;
    if (disabledForScan_)
        if (QWidget* scan = ScanWindow()) return scan;
    return this;
}

void CUtilityDlg::BringToFront() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

QWidget* CUtilityDlg::FrontKeyWindow() {
    // The windows it owns come back with it.
    if (isMinimized()) showNormal();
    QWidget* window = KeyWindow();
    window->raise();
    window->activateWindow();
    return window;
}

void CUtilityDlg::EndDialog(int result) {
    endResult = result;
    done(result);
}

void CUtilityDlg::DestroyMainWindow() { EndDialog(-1); }

bool CUtilityDlg::ConfirmClear() {
    CClearConfirmDlg dialog(this);
    return RunModal(dialog) == QDialog::Accepted;
}

bool CUtilityDlg::RunSaveDialog(std::string& folder, std::string& prefix, int focusRequest) {
    SaveCopies copies;
    copies.folder = &folder;
    copies.prefix = &prefix;
    copies.focusRequest = focusRequest;
    CSaveDlg dialog(this, *settings_, copies);
    return RunModal(dialog) == QDialog::Accepted;
}

int CUtilityDlg::AskOverwrite(const char* fileName) {
    COverwriteDlg dialog(this);
    // A long name is cut to the dialog's buffer, always with an ending NUL; a null name shows as
    // empty.
    std::snprintf(dialog.fileName, sizeof dialog.fileName, "%s", fileName ? fileName : "");
    return RunModal(dialog) == QDialog::Accepted ? OUTPUT_GO_ON : OUTPUT_ABORTED;
}

void CUtilityDlg::RunCommand(int id) {
    switch (id) {
    case ID_CLEAR: OnClear(); break;
    case ID_SCAN: OnScanCommand(); break;
    case ID_SAVE: OnSaveCommand(); break;
    case ID_PREFERENCES: OnPreferences(); break;
    case ID_SHOW_DRIVER: OnShowDriver(); break;
    case ID_HELP_TOPICS: OnHelp(); break;
    default: break;
    }
}

void CUtilityDlg::OnScanCommand() {
    if (core_) core_->OnScan(false);
}

void CUtilityDlg::OnShowDriver() {
    if (core_) core_->OnScan(true);
}

void CUtilityDlg::OnSaveCommand() {
    if (!core_) return;
    int flag = 1;
    core_->SavePages(flag);
}

void CUtilityDlg::OnClear() {
    if (!strip_->HasThumbnails() || !core_) return;
    // Deleted before pageCount goes back to 1, as the range of files comes partly from that count.
    core_->DeleteAllPages();
    if (core_->shownImage) GlobalFree(core_->shownImage);
    // Set to null because the core frees this handle as well.
    core_->shownImage = nullptr;
    settings_->pageCount = 1;
    settings_->currentPage = 1;
    strip_->DeleteThumbnails();
    strip_->selectedPage = 1;
    strip_->update();
    UpdateControls();
    Control<QComboBox>(this, 1047)->setFocus();
    Control<QPushButton>(this, 1057)->setDefault(true);
}

void CUtilityDlg::OnPreferences() {
    // Runs until the user cancels or the entries pass. Folder and prefix are checked only with
    // automatic saving, as without it the Save dialog checks them later.
    for (;;) {
        SaveCopies copies;
        copies.folder = &core_->folderCopy;
        copies.prefix = &core_->prefixCopy;
        copies.focusRequest = core_->focusRequest;
        copies.autoSave = &autoSaveCopy_;
        copies.saveDialogEachSession = &saveDialogCopy_;
        CPrefDlg dialog(this, *settings_, copies);
        // The request was copied into the dialog's data above, so it steers this one showing only.
        core_->focusRequest = FOCUS_NONE;
        if (RunModal(dialog) != QDialog::Accepted) return;
        if (!settings_->autoSave) break;
        std::string folder = core_->folderCopy;
        const size_t first = folder.find_first_not_of(' ');
        folder = first == std::string::npos ? std::string() : folder.substr(first, folder.find_last_not_of(' ') - first + 1);
        core_->folderCopy = folder;
        // Checked in the same order as in the core's ValidateCopies, but the refused folder stays
        // in the copy here.
        if (!CanWriteFolder(folder.c_str())) {
            ShowFolderRefusal(MainWindow(), folder.c_str());
            core_->focusRequest = FOCUS_FOLDER;
            continue;
        }
        if (!CanUsePrefix(folder.c_str(), core_->prefixCopy.c_str()) ||
            !settings_->SetSaveFolder(folder.c_str()) || !settings_->SetNamePrefix(core_->prefixCopy.c_str())) {
            ShowUtilMessage(MainWindow(), MSG_INVALID_NAME, MB_ICONEXCLAMATION);
            core_->focusRequest = FOCUS_NAME;
            continue;
        }
        break;
    }
    SetScanLabel();
    SetToolbar({{ID_SAVE, false}});
    if (!settings_->autoSave) core_->DeleteAllPages();
}

void CUtilityDlg::ShowHelp(UINT command, DWORD_PTR data) {
    // Without a program that shows the page, the user learns where it is.
    QPointer<CUtilityDlg> self(this);
    qfui::WinHelp(HelpFile(settings_.get(), options_.programFolder), command, data, [self](const std::string& path) {
        // The callback may come after the dialog is gone; the guarded pointer is then null.
        if (!self) return;
        // The open viewer owns the message, since this window is disabled behind it.
        QWidget* owner = self->viewer_ ? static_cast<QWidget*>(self->viewer_) : self.data();
        ShowUtilMessage(qfui::Hwnd(owner), MSG_NO_HELP_VIEWER, MB_ICONINFORMATION, path.c_str());
    });
}

void CUtilityDlg::OnHelp() { ShowHelp(qfui::kHelpFinder, 0); }

void CUtilityDlg::OnF1() {
    if (viewer_) {
        ShowHelp(qfui::kHelpContext, 150);
    } else {
        OnHelp();
    }
}

void CUtilityDlg::OnAbout() {
    CUtilAboutDlg dialog(viewer_ ? static_cast<QWidget*>(viewer_) : this);
    RunModal(dialog);
}

void CUtilityDlg::OnModeSelEnd() { settings_->mode = Control<QComboBox>(this, 1047)->currentIndex(); }

void CUtilityDlg::OnResolutionSelEnd() {
    settings_->SetResolutionIndex(Control<QComboBox>(this, 1002)->currentData().toInt());
}

void CUtilityDlg::OnPageSizeSelEnd() {
    const int code = Control<QComboBox>(this, 1006)->currentData().toInt();
    settings_->pageSize = code;
    for (const PageSizeEntry& e : PageSizeTable()) {
        if (e.code == code) {
            // Size in dots at 150 per inch: code 3, 8.5 by 11 inches, gives 1275 by 1650. Codes 0
            // and 54 give 0 by 0.
            pageWidth150_ = e.width * 150.0;
            pageHeight150_ = e.height * 150.0;
        }
    }
}

void CUtilityDlg::OnScanRangeSelEnd() {
    settings_->scanRange = Control<QComboBox>(this, 1011)->currentIndex();
    EnableIds({1110, 1114, 1052}, settings_->scanRange == 4);
}

void CUtilityDlg::OnUnitsSelEnd(int listId) {
    auto* changed = Control<QComboBox>(this, listId);
    auto* other = Control<QComboBox>(this, listId == 1069 ? 1070 : 1069);
    if (!changed || !other) return;
    unitsChoice_ = changed->currentIndex() == 1 ? 1 : 0;
    // Brings the other unit list to the same row; the blocker keeps that change from coming back
    // into this method.
    if (changed->currentIndex() != other->currentIndex()) {
        QSignalBlocker block(other);
        other->setCurrentIndex(changed->currentIndex());
        settings_->units = changed->currentIndex();
    }
}

void CUtilityDlg::OnRestoreDefaults() {
    auto select = [this](int id, int index) {
        // A list with fewer rows takes its last one, and an empty list gets -1, no selection. The
        // range list of some models has a single row.
        if (auto* list = Control<QComboBox>(this, id)) list->setCurrentIndex(std::min(index, list->count() - 1));
    };
    // Row 2 carries resolution value 1. The page size is row 1, 8.5 by 11 inches, for a US locale
    // and row 0, 8.26771 by 11.69291, otherwise.
    select(1002, 2);
    select(1006, settings_->usLocale ? 1 : 0);
    select(1068, 0);
    select(1047, 0);
    select(1011, 0);
    // The lists' values go to the settings too, so a scan uses what they show.
    OnResolutionSelEnd();
    OnPageSizeSelEnd();
    OnModeSelEnd();
    OnScanRangeSelEnd();
    settings_->twoSided = 0;
    if (auto* width = Control<QComboBox>(this, 1069)) {
        QSignalBlocker block(width);
        width->setCurrentIndex(settings_->usLocale ? 0 : 1);
    }
    OnUnitsSelEnd(1069);
    SetPagesToScan(1);
    settings_->landscape = 0;
    Control<QRadioButton>(this, 1108)->setChecked(true);
    Control<QRadioButton>(this, 1109)->setChecked(false);
    Control<QPushButton>(this, 1057)->setFocus();
}

void CUtilityDlg::OnPagesToScanDelta(int delta) {
    auto* spin = Control<CSpinButton>(this, 1114);
    int n = spin->Pos();
    int typed = 0;
    // A number typed but not yet taken over wins over the spin position: position 5, typed 20, one
    // step up gives 21. Text outside 1 to 30000 is ignored, and the result stays within the same
    // limits.
    if (ParseNumber(Control<CDigitEdit>(this, 1110)->text(), 1, kMaxPagesToScan, &typed) && typed != n) n = typed;
    n = delta > 0 ? std::min(kMaxPagesToScan, n + 1) : std::max(1, n - 1);
    SetPagesToScan(n);
}

void CUtilityDlg::OnPagesToScanKillFocus() {
    int n = 0;
    if (ParseNumber(Control<CDigitEdit>(this, 1110)->text(), 1, kMaxPagesToScan, &n)) {
        SetPagesToScan(n);
    } else {
        // A bad entry such as 0 or 30001 is replaced by the last good count, which the spin button
        // still holds.
        SetPagesToScan(Control<CSpinButton>(this, 1114)->Pos());
        RefuseBeep();
    }
}

// 0 stands for empty or unusable text, since ParseNumber leaves n alone.
int CUtilityDlg::ShowPageNumber() const {
    int n = 0;
    ParseNumber(Control<CDigitEdit>(this, 1005)->text(), 1, 99999, &n);
    return n;
}

void CUtilityDlg::OnShowPageKillFocus() {
    auto* showPage = Control<CDigitEdit>(this, 1005);
    // Other methods clear and disable the field when no pages are shown; its text means nothing
    // then.
    if (!showPage->isEnabled() || !strip_->HasThumbnails()) return;
    const int n = ShowPageNumber();
    if (n >= 1 && n <= settings_->pageCount) {
        strip_->selectedPage = n;
        showPage->setText(QString::asprintf("%d", n));
        strip_->ShowScreenOf(n);
    } else {
        showPage->setText(QString::asprintf("%d", strip_->selectedPage));
    }
}

void CUtilityDlg::OnGo() {
    auto* showPage = Control<CDigitEdit>(this, 1005);
    const int n = ShowPageNumber();
    if (n >= 1 && n <= settings_->pageCount) {
        strip_->selectedPage = n;
        strip_->setFocus();
        strip_->ShowScreenOf(n);
    } else {
        showPage->setText(QString::asprintf("%d", strip_->selectedPage));
    }
}

void CUtilityDlg::OnPrevPage() {
    const int before = settings_->currentPage;
    settings_->PrevPage();
    Control<CDigitEdit>(this, 1005)->setText(QString::asprintf("%d", settings_->currentPage));
    // Nothing is read when the page did not change. Otherwise the old image is freed before its
    // handle is overwritten; page 3 is read with slot 2.
    if (settings_->currentPage != before && core_) {
        if (core_->shownImage) GlobalFree(core_->shownImage);
        core_->shownImage = pages_->ReadPage(settings_->TempPageName(settings_->currentPage).c_str(),
                                             settings_->currentPage - 1);
    }
}

void CUtilityDlg::OnNextPage() {
    const int before = settings_->currentPage;
    settings_->NextPage();
    Control<CDigitEdit>(this, 1005)->setText(QString::asprintf("%d", settings_->currentPage));
    if (settings_->currentPage != before && core_) {
        if (core_->shownImage) GlobalFree(core_->shownImage);
        core_->shownImage = pages_->ReadPage(settings_->TempPageName(settings_->currentPage).c_str(),
                                             settings_->currentPage - 1);
    }
}

// Gives the viewer the page named in the Show Page field; a null image comes back when there is no
// number or no file name.
QImage CUtilityDlg::ReadShownPage() {
    const int n = ShowPageNumber();
    if (n < 1) return QImage();
    const std::string name = settings_->TempPageName(n);
    if (name.empty()) return QImage();
    return TakeGlobalDib(pages_->ReadPage(name.c_str(), n - 1));
}

void CUtilityDlg::OnActualSize() {
    if (viewer_) return;
    ViewerSource source;
    source.readPage = [this] { return ReadShownPage(); };
    // Undoes what opening the viewer did: the pointer is cleared so a new one can open, and this
    // window takes input again.
    source.onClosed = [this] {
        viewer_ = nullptr;
        setEnabled(true);
        activateWindow();
        if (QWidget* actual = FindControl(this, 1023)) actual->setFocus();
    };
    source.onHelp = [this] { ShowHelp(qfui::kHelpContext, 150); };
    source.onAbout = [this] { OnAbout(); };
    source.onCloseHelp = [this] { qfui::WinHelp(HelpFile(settings_.get(), options_.programFolder), qfui::kHelpQuit, 0); };
    source.printer = &Printer();
    // No parent, so Shutdown has to delete it if it is still open.
    viewer_ = new CViewWnd(nullptr, std::move(source));
    viewer_->show();
    // setEnabled and not EnableMainWindow, which would also mark a scan as running and make a
    // close wait for its end.
    setEnabled(false);
}

QPrinter& CUtilityDlg::Printer() {
    // One printer object serves each viewer in turn, so its setup lasts from one to the next.
    if (!printer_) printer_ = std::make_unique<QPrinter>();
    return *printer_;
}

void CUtilityDlg::OnScanArea() {
    CScanAreaDlg dialog(this, Control<QLabel>(this, 1073)->text(), Control<QLabel>(this, 1074)->text(), unitsChoice_,
                        sourceName_);
    // Takes effect at once: the new source stays chosen even when the dialog is then cancelled,
    // unlike the units, which are taken over only when it is accepted.
    dialog.onChangeSource = [this] {
        if (twain_) {
            twain_->SelectDS(MainWindow());
            const char* name = twain_->GetSelecedDS(MainWindow());
            sourceName_ = name ? name : "";
        }
        return sourceName_;
    };
    if (RunModal(dialog) == QDialog::Accepted) unitsChoice_ = dialog.units;
    const int choice = unitsChoice_ == 1 ? 1 : 0;
    for (int id : {1069, 1070}) {
        auto* list = Control<QComboBox>(this, id);
        QSignalBlocker block(list);
        list->setCurrentIndex(choice < list->count() ? choice : -1);
    }
}

// Returns true when the key is used up and must not reach its widget.
bool CUtilityDlg::PreTranslateKey(QObject* target, QKeyEvent* key) {
    if ((key->modifiers() & Qt::AltModifier) && !viewer_) {
        // The modifier is left out, so Alt+S gives "S" here.
        const QString text = QKeySequence(key->key()).toString().toUpper();
        const struct { int stringId; int command; } keys[] = {
            {5001, ID_CLEAR}, {5000, ID_SCAN}, {5002, ID_SAVE}, {5004, ID_SHOW_DRIVER}, {5003, ID_PREFERENCES}};
        for (const auto& k : keys) {
            if (text == UiString(k.stringId)) {
                QToolButton* button = ToolButton(k.command);
                if (button && button->isEnabled()) {
                    RunCommand(k.command);
                    return true;
                }
                return false;
            }
        }
        // Other Alt keys go on to Qt, which serves the mnemonics of the labels.
        return false;
    }
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: {
        // The copy sent to the strip passes this filter again; without the test on target it would
        // be sent round without end.
        if (!strip_->HasThumbnails() || target == strip_) return false;
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
        if (viewer_) {
            QApplication::sendEvent(viewer_->View(), &copy);
        } else if (QApplication::focusWidget() == FindControl(this, 1005)) {
            // The Show Page field keeps these keys for its own cursor.
            return false;
        } else {
            QApplication::sendEvent(strip_, &copy);
        }
        return true;
    }
    case Qt::Key_Escape:
        for (int id : {1011, 1002, 1006})
            if (auto* list = Control<QComboBox>(this, id)) list->hidePopup();
        // Used up even when no list is open, so Esc does not reach QDialog and close the window.
        return true;
    case Qt::Key_F1:
        OnF1();
        return true;
    default:
        return false;
    }
}

bool CUtilityDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only keys for this window while it is enabled; dialogs and the scan's windows handle their
    // own. The cast needs the isWidgetType test before it.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this && isEnabled()) {
        if (PreTranslateKey(watched, static_cast<QKeyEvent*>(event))) return true;
    }
    return QDialog::eventFilter(watched, event);
}

// pagesSaved starts at 1 and drops to 0 when a batch has been shown, so no question comes before
// the first scan.
bool CUtilityDlg::UnsavedPages() const { return strip_->HasThumbnails() && core_ && !core_->pagesSaved; }

bool CUtilityDlg::OnQueryEndSession(bool mayAsk) {
    // Before Start has succeeded and after Shutdown there are no pages to ask about.
    if (!started_ || shutDown_) return true;
    // Without leave to ask, a question would only hold up the end of the
    // session; the page files go with the program as at any end.
    if (mayAsk && UnsavedPages() && !ConfirmClear()) return false;
    // The session closes the window next; the question is answered already.
    sessionEnding_ = true;
    return true;
}

// QDialog sends a title bar close here. QDialog::reject then calls done, which runs Shutdown.
void CUtilityDlg::reject() {
    // A scan's pages come in through this window's events: the close stops
    // the scan as Esc in its progress window does, and is carried out as
    // when idle once the end of the batch has been handled.
    if (disabledForScan_) {
        StopScanThenClose();
        return;
    }
    if (!sessionEnding_ && UnsavedPages() && !ConfirmClear()) return;
    QDialog::reject();
}

void CUtilityDlg::done(int result) {
    // The base call hides the window and sets the result first; the parts behind it go afterwards.
    QDialog::done(result);
    Shutdown();
}

int CUtilityDlg::exec() {
    // Level of the loop that exec is about to run: called at level 0 it is 1. A message box over
    // the dialog runs at 2, which AtOwnEventLoop then sees as not its own.
    execLevel_ = QThread::currentThread()->loopLevel() + 1;
    const int result = QDialog::exec();
    execLevel_ = -1;
    return result;
}

void CUtilityDlg::StopScanThenClose() {
    // Only this method sets the flag, and it makes closeTimer_ before calling CloseAfterScan,
    // which relies on that.
    closeAfterScan_ = true;
    if (core_) core_->stopRequested = true;
    if (!closeTimer_) {
        closeTimer_ = new QTimer(this);
        connect(closeTimer_, &QTimer::timeout, this, [this] { CloseAfterScan(); });
    }
    if (!closeTimer_->isActive()) closeTimer_->start(kEndPollMs);
    // Also called at once, so the scan's windows do not wait for the first tick.
    CloseAfterScan();
}

void CUtilityDlg::CloseScanWindows() {
    // As by their title bars: the progress window's close is its Cancel, the
    // source's window's close stops the batch as well. Questions stay for
    // the user, and so does the viewer.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == this || !window->isVisible() || window->isModal() || window->windowType() == Qt::Popup ||
            window->windowType() == Qt::ToolTip)
            continue;
        bool viewer = false;
        // Climbs the owners, so a window opened from the viewer is spared as well.
        for (const QWidget* owner = window; owner && !viewer; owner = owner->parentWidget())
            viewer = owner == viewer_;
        if (!viewer) windows.append(window);
    }
    // Closing one window can destroy another of the list; QPointer turns null then.
    for (const QPointer<QWidget>& window : windows)
        if (window && window->isVisible()) window->close();
}

void CUtilityDlg::CloseAfterScan() {
    // An end by signal takes over from a pending close, and its own timer does the rest.
    if (!closeAfterScan_ || shutDown_ || endSignal_) {
        closeAfterScan_ = false;
        if (closeTimer_) closeTimer_->stop();
        return;
    }
    // The scan's windows may come up after the close (just after Scan): they
    // go as they come, until the batch has ended.
    if (disabledForScan_) {
        CloseScanWindows();
        return;
    }
    // The end of the batch has been handled and the calls of the scan have
    // returned: the close goes on as when idle, with its question.
    QWidget* modal = QApplication::activeModalWidget();
    // Somewhere a dialog or a nested loop is still running; the timer tries again in 50 ms.
    if (!AtOwnEventLoop() || (modal && modal != this)) return;
    closeTimer_->stop();
    // Cleared before reject: if the user then keeps the unsaved pages, the window stays open and a
    // later close starts afresh.
    closeAfterScan_ = false;
    reject();
}

// Inside exec the level it noted counts, otherwise the one from Start. A higher level means that a
// nested loop has not returned yet.
bool CUtilityDlg::AtOwnEventLoop() const {
    return QThread::currentThread()->loopLevel() <= (execLevel_ >= 0 ? execLevel_ : startLevel_);
}

// Call it from the event loop, not from a signal handler, as it closes windows and makes a timer.
void CUtilityDlg::EndBySignal(int signal) {
    if (shutDown_ || endingBySignal_) return;
    if (!endSignal_) endSignal_ = signal;
    // Closing windows can run events that lead back here or into EndWhenIdle; the flag stops both.
    endingBySignal_ = true;
    // Nobody is asked: the pages go with the program, as at a logout.
    sessionEnding_ = true;
    // A batch stops as at a close request, whatever moment the signal comes.
    if (disabledForScan_ && core_) core_->stopRequested = true;
    CloseOtherWindows();
    endingBySignal_ = false;
    if (!endTimer_) {
        endTimer_ = new QTimer(this);
        connect(endTimer_, &QTimer::timeout, this, [this] { EndWhenIdle(); });
        endTimer_->start(kEndPollMs);
    }
}

void CUtilityDlg::CloseOtherWindows() {
    // Closed as by their title bars: the progress window and the source's
    // window stop the scan as their Cancel does, dialogs and messages are
    // cancelled, the viewer goes.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this && window->isVisible()) windows.append(window);
    for (const QPointer<QWidget>& window : windows)
        if (window && window->isVisible()) window->close();
}

void CUtilityDlg::EndWhenIdle() {
    if (shutDown_ || endingBySignal_) return;
    endingBySignal_ = true;
    // A message or dialog that came up since (at the end of the batch) goes too.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this) modal->close();
    // The scan's windows may come up after the signal (just after Scan):
    // they go as they come, and the stop holds (the scan's start clears
    // it), until the batch has ended.
    if (disabledForScan_) {
        if (core_) core_->stopRequested = true;
        CloseScanWindows();
    }
    endingBySignal_ = false;
    // The end waits for the batch, and for the loops of dialogs to unwind.
    if (!started_ || disabledForScan_ || !AtOwnEventLoop()) return;
    endTimer_->stop();
    closeAfterScan_ = false;
    // done and not reject, so no question about unsaved pages can come up.
    done(QDialog::Rejected);
}

void CUtilityDlg::Shutdown() {
    if (shutDown_) return;
    // Set first, so a call coming back from one of the steps below returns at once.
    shutDown_ = true;
    if (endTimer_) endTimer_->stop();
    if (viewer_) {
        CViewWnd* viewer = viewer_;
        viewer_ = nullptr;
        delete viewer;
    }
    if (twain_) {
        // Closed before the pages are deleted, so that no further page can come in.
        twain_->Close();
        // twainScan_ still refers to this object until its own reset below; no scan may be started
        // in between.
        twain_.reset();
    }
    qfui::SetPreTranslate(nullptr);
    // Must come before RemoveTempFolder, which leaves a folder that still holds page files.
    if (core_) core_->DeleteAllPages();
    // A refused second instance never read the settings, so it writes none.
    if (settingsLoaded_) settings_->Save();
    settings_->RemoveTempFolder();
    core_.reset();
    twainScan_.reset();
    strip_->DeleteThumbnails();
    // A cursor left over from an export that did not reach RestoreAfterExport would otherwise
    // stay.
    while (waitCursors_ > 0) {
        --waitCursors_;
        qfui::EndWaitCursor();
    }
    qfui::WinHelp(HelpFile(settings_.get(), options_.programFolder), qfui::kHelpQuit, 0);
    if (raiseServer_) raiseServer_->close();
    // Last, after the server is closed: the next instance to get the lock uses the same socket
    // name.
    instance_.Release();
}

void CUtilityDlg::ListenForOtherInstances() {
    const QString name = QString::fromStdString(CSingleInstance::LockPath(options_.instanceName.c_str()) + ".front");
    // A utility that crashed leaves its socket file, and listen would fail on it. Holding the
    // instance lock means no running one is using it.
    QLocalServer::removeServer(name);
    raiseServer_ = new QLocalServer(this);
    raiseServer_->setSocketOptions(QLocalServer::UserAccessOption);
    // Without the server the utility works as usual; a second start just cannot bring it forward.
    if (!raiseServer_->listen(name)) return;
    connect(raiseServer_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = raiseServer_->nextPendingConnection()) {
            // The window that takes the keys comes forward: during a batch
            // "Now Scanning...", whose Esc is Cancel, not this disabled one.
            // Its id lets the new instance ask the window manager for it:
            // the request comes from the user's own start.
            QWidget* window = FrontKeyWindow();
            // One line, such as "4194310" and a newline; the other side waits for the newline.
            socket->write(QByteArray::number(static_cast<qulonglong>(window->winId())) + '\n');
            socket->flush();
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void CUtilityDlg::BringOtherInstanceForward() {
    QLocalSocket socket;
    socket.connectToServer(
        QString::fromStdString(CSingleInstance::LockPath(options_.instanceName.c_str()) + ".front"));
    // At most one second: without a listener the refused instance simply ends.
    if (!socket.waitForConnected(1000)) return;
    // A busy utility answers from its event loop; one that never does is left alone.
    QElapsedTimer clock;
    clock.start();
    // Waits for the full line for up to five seconds, in steps of 250 ms, and stops early when the
    // other side hangs up.
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState && clock.elapsed() < 5000)
        socket.waitForReadyRead(250);
    bool ok = false;
    // 32 bytes hold the longest 64-bit number, 20 digits, with its newline. Without an answer ok
    // is false and no window is asked for.
    const qulonglong window = socket.readLine(32).trimmed().toULongLong(&ok);
    socket.disconnectFromServer();
    if (ok && window) ActivateOtherWindow(window);
}

}  // namespace batchscan
