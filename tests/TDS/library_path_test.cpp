// An application started with LD_LIBRARY_PATH naming the installation
// folder, the installed one or a plain copy of the stage's: the loader looks
// there first for the modules the protocol manager needs, and a damaged one
// found there is refused by name, as it is through the modules' own search
// path; the application neither waits nor crashes, and a sound folder scans.
// Without a display, the error output names a damaged module once, whether
// the manager gives up the open when the source refuses its entry points or not.
#if defined(INSTALLED_SCAN_PATH)

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "module_damage.h"
#include "command_outcome.h"
#include "temp_folder.h"
#include "twain.h"

namespace {

namespace fs = std::filesystem;

using Outcome = CommandOutcome;

// Where the source lies: installed by qfinstall --system (with its list of
// placed files), or a copy of the stage's Windows folder registered where it
// stands (no list).
class SourceFolder {
 public:
  explicit SourceFolder(bool installed) : installed_(installed) {
    const fs::path stage = fs::path(QF_STAGE_DIR);
    if (installed) {
      folder_ = fs::path(root_.path()) / "OrvaneLumivueQF";
      ok_ = Qfinstall("--system --prefix '" + root_.path() + "'");
      return;
    }
    const fs::path windows = fs::path(root_.path()) / "windows";
    const fs::path sourceFolder = stage / "twain_32/OrvaneLumivueQF";
    folder_ = windows / "twain_32/OrvaneLumivueQF";
    fs::create_directories(folder_);
    fs::create_directories(windows / "system32");
    for (const char* file : {"qfwin32.so", "qfui.so", "system32/wnaspi32.so"})
      fs::copy_file(stage / file, windows / file);
    for (const fs::directory_entry& entry : fs::directory_iterator(sourceFolder))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), folder_ / entry.path().filename());
    ok_ = Qfinstall("--windows '" + windows.string() + "'");
  }

  bool ok() const { return ok_; }
  std::string folder() const { return folder_.string(); }

  // A link to the folder, another name the library path may give it.
  std::string link() const {
    // Beside neither folder, where the manager would find the source twice.
    const fs::path link = fs::path(links_.path()) / "folder";
    if (!fs::exists(fs::symlink_status(link))) fs::create_directory_symlink(folder_, link);
    return link.string();
  }

  // The application scanning two frames with LD_LIBRARY_PATH naming the
  // folder (or `libraryPath`); killed when it hangs, so a hang fails the
  // case, not the suite.
  Outcome Scan(const std::string& libraryPath = "") const {
    // The manager looks for sources one folder below the root it is given.
    const std::string root = folder_.parent_path().string();
    // The installed source needs no Windows folder: an empty one keeps the build's out of reach.
    const std::string windows = installed_ ? windows_.path() : folder_.parent_path().parent_path().string();
    return RunCommand("timeout -s KILL 60 env LD_LIBRARY_PATH='" + (libraryPath.empty() ? folder() : libraryPath) +
                      "' QF_WINDOWS_DIR='" + windows + "' QF_REGISTRY_DIR='" + registry_.path() +
                      "' QF_SCANNER=emulated:qf90,frames=2 '" INSTALLED_SCAN_PATH "' '" + root + "'");
  }

  // The application opening the source where no display is named and the
  // library path names nothing; its error output in `errors`.
  Outcome OpenWithoutDisplay(bool opensAfterRefusedEntryPoint, std::string* errors) const {
    const std::string root = folder_.parent_path().string();
    const std::string windows = installed_ ? windows_.path() : folder_.parent_path().parent_path().string();
    const qftest::TempFolder output;
    const std::string file = output.file("errors");
    const Outcome run = RunCommand(
        "{ timeout -s KILL 60 env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QF_WINDOWS_DIR='" +
        windows + "' QF_REGISTRY_DIR='" + registry_.path() + "' QF_SCANNER=emulated:qf90 '" INSTALLED_SCAN_PATH "' " +
        (opensAfterRefusedEntryPoint ? "--opens-after-refused-entry-point " : "") + "'" + root + "' 2>'" + file +
        "'; }");
    std::ifstream in(file);
    errors->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
  }

 private:
  bool Qfinstall(const std::string& arguments) const {
    return RunCommand("env -u LD_LIBRARY_PATH QF_REGISTRY_DIR='" + registry_.path() + "' '" QF_STAGE_DIR
                      "/qfinstall' " + arguments)
               .status == 0;
  }

  bool installed_;
  qftest::TempFolder root_, registry_, windows_, links_;
  fs::path folder_;
  bool ok_ = false;
};

enum class Harm {
  Fifo,                   // a named pipe nobody writes in place of the module
  CutTo4096,              // the module's first 4,096 bytes only
  NoVersionSymbols,       // the symbols' versions entry retagged, the version tables left
  SymbolOutsideSegments,  // a function's value moved outside every loaded segment
};

bool Harmed(const std::string& path, Harm harm) {
  switch (harm) {
    case Harm::Fifo:
      fs::remove(path);
      return mkfifo(path.c_str(), 0600) == 0;
    case Harm::CutTo4096:
      fs::resize_file(path, 4096);
      return true;
    case Harm::NoVersionSymbols:
      return qftest::DamageModule(path, qftest::ModuleDamage::VersionSymbolsRetagged);
    case Harm::SymbolOutsideSegments:
      return qftest::DamageModule(path, qftest::ModuleDamage::SymbolOutsideSegments);
  }
  return false;
}

TEST(LibraryPath, ADamagedModuleFoundThroughItIsRefusedByNameAndTheApplicationGoesOn) {
  struct Row {
    const char* what;
    Harm harm;
    const char* module;
    const char* neededBy;
    const char* reason;  // as the check of its structure says it
  };
  const Row rows[] = {
      {"a FIFO", Harm::Fifo, "imgenhance.so", "imageops.so", "is a FIFO, not a regular file"},
      {"cut to 4,096 bytes", Harm::CutTo4096, "imageops.so", "qftpm.so", "is truncated (4096 bytes"},
      {"no DT_VERSYM", Harm::NoVersionSymbols, "imgenhance.so", "imageops.so",
       "has version tables that do not fit together"},
      {"a function outside every segment", Harm::SymbolOutsideSegments, "imgenhance.so", "imageops.so",
       "has a symbol whose value lies outside its segments"},
  };
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "a copy of the stage");
    const SourceFolder source(installed);
    ASSERT_TRUE(source.ok());
    const Outcome sound = source.Scan();
    EXPECT_EQ(sound.status, 0) << sound.output;
    EXPECT_NE(sound.output.find("pages 2\n"), std::string::npos) << sound.output;

    qftest::TempFolder kept;
    for (const Row& row : rows) {
      // Named through a link, the folder's modules are still named as they lie in it.
      for (const bool throughLink : {false, true}) {
        SCOPED_TRACE(std::string(row.module) + ", " + row.what + (throughLink ? ", the folder named by a link" : ""));
        const std::string file = source.folder() + "/" + row.module, copy = kept.path() + "/" + row.module;
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(Harmed(file, row.harm));

        const Outcome run = source.Scan(throughLink ? source.link() : "");
        EXPECT_EQ(run.status, 1) << "neither killed nor crashed: " << run.output;
        EXPECT_NE(run.output.find("not opened"), std::string::npos) << run.output;
        // In the installed folder a regular file is first refused for its bytes.
        const std::string reason =
            installed && row.harm != Harm::Fifo ? "has changed since it was installed" : row.reason;
        EXPECT_NE(run.output.find(file + " " + reason), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("(needed by " + source.folder() + "/" + row.neededBy + ")"), std::string::npos)
            << run.output;

        fs::remove(file);
        fs::copy_file(copy, file);
      }
    }
    const Outcome again = source.Scan();
    EXPECT_EQ(again.status, 0) << "the sound files back, it scans again: " << again.output;
  }
}

size_t Occurrences(const std::string& text, const std::string& words) {
  size_t count = 0;
  for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++count;
  return count;
}

// The modules the protocol manager needs are loaded with it, when the
// manager hands the source its entry points; libtwaindsm then gives the
// open up without MSG_OPENDS, the suite's own manager opens anyway.
TEST(DamagedInstallation, WithoutADisplayTheErrorOutputNamesTheModuleAndWhyOnce) {
  struct Damage {
    const char* what;
    Harm harm;
    const char* reason;
  };
  const Damage damages[] = {
      {"a FIFO", Harm::Fifo, "is a FIFO, not a regular file"},
      {"cut to 4,096 bytes", Harm::CutTo4096, "has changed since it was installed"},
  };
  const SourceFolder source(true);
  ASSERT_TRUE(source.ok());
  qftest::TempFolder kept;
  for (const char* module : {"imgenhance.so", "imageops.so", "devbridge.so"}) {
    for (const Damage& damage : damages) {
      for (const bool opensAnyway : {false, true}) {
        SCOPED_TRACE(std::string(module) + ", " + damage.what +
                     (opensAnyway ? ", a manager that opens after refused entry points" : ", libtwaindsm's way"));
        const std::string file = source.folder() + "/" + module, copy = kept.path() + "/" + module;
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(Harmed(file, damage.harm));

        std::string errors;
        const Outcome run = source.OpenWithoutDisplay(opensAnyway, &errors);
        EXPECT_EQ(run.status, 1) << "neither killed nor crashed: " << run.output << errors;
        EXPECT_NE(run.output.find("not opened, condition " + std::to_string(TWCC_OPERATIONERROR)), std::string::npos)
            << run.output;
        EXPECT_EQ(Occurrences(errors, file + " " + damage.reason), 1u) << errors;
        EXPECT_EQ(Occurrences(errors, "The data source cannot be opened"), 1u) << errors;

        fs::remove(file);
        fs::copy_file(copy, file);
      }
    }
  }
}

}  // namespace

#endif
