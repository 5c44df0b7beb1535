// Fixtures of the window tests: the offscreen application, a scripted scan
// client, and a started main dialog on a test's own folders and settings.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls.h"
#include "temp_folder.h"
#include "utility_dlg.h"
#include "utility_fixture.h"

namespace uitest {

// The one QApplication of the test process (offscreen).
QApplication& App();

// A client that records the scans it is asked for and hands out the pages a test queues.
class FakeScanClient : public batchscan::ScanClient {
public:
    int StartScan(HWND, tw_ScanCallback, __ScanSetInterface* settings) override {
        ++starts;
        if (settings) last = *settings;
        return result;
    }
    HGLOBAL GetScanImage() override { return current; }
    void FreeScanImage() override {
        if (current) GlobalFree(current);
        current = nullptr;
    }

    int starts = 0;
    int result = 0;
    __ScanSetInterface last{};
    HGLOBAL current = nullptr;
};

// Settings written to the program folder before the dialog starts.
using SettingsEdit = std::function<void(batchscan::CUtilSettings&)>;

struct DialogFixture {
    explicit DialogFixture(SettingsEdit edit = nullptr, int model = 0, bool realClient = false);
    ~DialogFixture();

    // Delivers a batch of pages (width x height, 1 bit) through the scan callback; manual saving.
    void Scan(int pages, int width = 128, int height = 160);
    void Scan(const std::vector<testdib::Page>& pages);
    QWidget* Ctl(int id) const { return batchscan::FindControl(dialog.get(), id); }
    template <typename W>
    W* C(int id) const { return batchscan::Control<W>(dialog.get(), id); }
    void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {});

    qftest::TempRegistry registry;
    qftest::TempFolder program;
    qftest::TempFolder temp;
    qftest::TempFolder save;
    qftest::ScopedEnv tmpdir;
    batchtest::MessageRecorder messages;
    FakeScanClient client;
    std::unique_ptr<batchscan::CUtilityDlg> dialog;
    int startResult = 0;
};

// Answers every modal dialog with a function of it while the object lives.
class DialogAnswers {
public:
    explicit DialogAnswers(batchscan::DialogRunner runner) { batchscan::SetDialogRunner(std::move(runner)); }
    ~DialogAnswers() { batchscan::SetDialogRunner(nullptr); }
};

}  // namespace uitest
