// The utility's batch without a person, for the peak memory scan_road_bench
// reports: the utility's own main dialog on the offscreen platform scans the
// whole film of the emulated QF90TRN (Scan Range "Batch", then Scan), builds
// its thumbnails and ends. Its page files go to a temporary folder of its own.
//
//   scan_road_utility_batch FRAMES
//     prints "pages N" and ends with status 0 when every frame arrived
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qfui/qfui.h"
#include "road_setup.h"
#include "util_settings.h"
#include "utility_core.h"
#include "utility_dlg.h"
#include "win32/win32.h"

namespace {

// Each message the user would see goes to the error output, answered as a headless box answers it.
int Shown(HWND, const char* text, const char*, UINT type, void*) {
    std::fprintf(stderr, "scan_road_utility_batch: message: %s\n", text ? text : "");
    return QfDefaultMessageBoxAnswer(type);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long frames = argc == 2 ? std::strtoul(argv[1], nullptr, 10) : 0;
    if (frames < 1 || frames > 1000) {
        std::fprintf(stderr, "usage: scan_road_utility_batch FRAMES (1 to 1000)\n");
        return 2;
    }
    namespace fs = std::filesystem;
    std::string root = "/tmp/utility_batch_XXXXXX";
    if (!mkdtemp(root.data())) return 1;
    const std::string program = root + "/program/", temp = root + "/tmp";
    fs::create_directories(program);
    fs::create_directories(temp);
    setenv("TMPDIR", temp.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QF_SCANNER", ("emulated:qf90trn,frames=" + std::to_string(frames)).c_str(), 1);

    const fs::path stage = QF_STAGE_DIR;
    std::string registry;
    int status = 1;
    if (scanroad::UseStage(stage, "scan_road_utility_batch", &registry) &&
        scanroad::WriteInstallation((stage / QF_INSTALL_SUBDIR).string())) {
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        qfui::Install();
        QfSetMessageBoxHandler(&Shown, nullptr);
        {
            // A used installation (its folder-ready flag set) that scans the whole film.
            batchscan::CUtilSettings first;
            first.Load(program);
            first.Save();
            batchscan::CUtilSettings settings;
            settings.Load(program);
            settings.scanRange = 1;
            settings.Save();

            batchscan::UtilityOptions options;
            options.programFolder = program;
            options.singleInstance = false;
            batchscan::CUtilityDlg dialog(options);
            if (dialog.Start() == 0) {
                dialog.show();
                // Scan; the batch has ended when the main window takes input again.
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, &app, [&] {
                    if (dialog.isEnabled()) QCoreApplication::exit(0);
                });
                QTimer::singleShot(0, &dialog, [&] {
                    dialog.RunCommand(batchscan::ID_SCAN);
                    poll.start(20);
                });
                app.exec();
                const int pages = dialog.Core()->nextPageNumber;
                std::printf("pages %d\n", pages);
                if (pages == int(frames)) status = 0;
                dialog.Core()->DeleteAllPages();
            }
        }
        QfSetMessageBoxHandler(nullptr, nullptr);
        qfui::Uninstall();
    }
    scanroad::RemoveOwnRegistry(registry);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
