/*
 * Starts one application for the whole process and, for each fixture, a main dialog on its own
 * program, temp and save folders. Settings are written to disk before the dialog starts, so a
 * test's edits reach it as stored settings. Scan() then plays the scan client's part: it starts a
 * scan, places each page in the fake client and raises the events itself, ending with the batch
 * event.
 */
#include "ui_fixture.h"

#include <cstdlib>

#include "utility_core.h"

namespace uitest {

QApplication& App() {
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "batchscan_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The final 0 keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

DialogFixture::DialogFixture(SettingsEdit edit, int model, bool realClient) : tmpdir("TMPDIR", temp.path()) {
    App();
    // The first run writes the folder-ready flag 0; from the second on the stored folder counts.
    batchscan::CUtilSettings first;
    first.Load(program.path() + "/");
    first.Save();
    batchscan::CUtilSettings settings;
    settings.Load(program.path() + "/");
    settings.SetSaveFolder(save.path().c_str());
    if (edit) edit(settings);
    settings.Save();
    batchscan::UtilityOptions options;
    options.programFolder = program.path() + "/";
    options.openTwain = realClient;
    options.scanClient = realClient ? nullptr : &client;
    options.checkModel = [model] { return model; };
    options.singleInstance = false;
    dialog = std::make_unique<batchscan::CUtilityDlg>(options);
    startResult = dialog->Start();
    if (startResult == 0) dialog->show();
}

DialogFixture::~DialogFixture() {
    // The dialog was given a pointer to client, so it goes first; a page still held is freed after
    // it.
    dialog.reset();
    client.FreeScanImage();
}

void DialogFixture::Scan(int pages, int width, int height) {
    std::vector<testdib::Page> list;
    for (int n = 1; n <= pages; ++n) list.push_back(batchtest::OneBitPage(width, height, n));
    Scan(list);
}

void DialogFixture::Scan(const std::vector<testdib::Page>& pages) {
    batchscan::CUtilityCore* core = dialog->Core();
    core->OnScan(false);
    for (const testdib::Page& page : pages) {
        client.current = batchtest::GlobalDib(testdib::MakeDib(page));
        core->OnScanEvent(tw_ImageTransferred, 1);
    }
    core->OnScanEvent(tw_BatchEnded, 1);
}

void DialogFixture::Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
}

}  // namespace uitest
