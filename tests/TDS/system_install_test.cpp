// qfinstall --system: the data source where Linux source managers look, as
// regular files whose libraries resolve inside that folder and that need
// nothing of the build tree; nothing of another's is overwritten, and
// uninstalling takes away only what was placed and nobody changed since.
#if defined(FOREIGN_DSM_PATH)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case_time_limit.h"
#include "command_outcome.h"
#include "temp_folder.h"
#include "unusual_files.h"
#include "win32/files.h"

namespace {

namespace fs = std::filesystem;

using Outcome = CommandOutcome;

Outcome Qfinstall(const std::string& registry, const std::string& arguments) {
  return RunCommand("QF_REGISTRY_DIR='" + registry + "' '" QF_STAGE_DIR "/qfinstall' " + arguments);
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Profile(const fs::path& file, const char* section, const char* key) {
  char text[256] = {};
  GetPrivateProfileStringA(section, key, "(none)", text, sizeof text, file.c_str());
  return text;
}

// What the dynamic linker finds for a module's libraries, with no search
// path of the environment's own.
std::string Resolved(const fs::path& module) {
  const std::string command = "env -u LD_LIBRARY_PATH ldd '" + module.string() + "' 2>&1";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe)) text += line;
    pclose(pipe);
  }
  return text;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(SystemInstall, PlacesRegularFilesThatLoadFromThereAndRemovesExactlyThem) {
  qftest::TempFolder prefix, registry;
  const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
  // Something of another's in the folder, under a name qfinstall does not use.
  fs::create_directories(folder);
  std::ofstream(folder / "notes.txt") << "kept";

  ASSERT_EQ(Qfinstall(registry.path(), "--system --prefix '" + prefix.path() + "'").status, 0);
  for (const char* name : {"scands.ds", "qftpm.so", "imageops.so", "qfwin32.so", "qfui.so", "wnaspi32.so"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << "a regular file, not a link";
  }
  for (const char* name : {"scands.ds", "qftpm.so", "scanui.so"}) {
    const std::string found = Resolved(folder / name);
    SCOPED_TRACE(found);
    EXPECT_EQ(found.find("not found"), std::string::npos) << name;
    EXPECT_NE(found.find("qfwin32.so => " + folder.string() + "/qfwin32.so"), std::string::npos) << name;
    EXPECT_EQ(found.find(QF_STAGE_DIR), std::string::npos) << name << " needs nothing of the staged build";
  }
  EXPECT_NE(ReadText(registry.file("machine.reg")).find(folder.string()), std::string::npos)
      << "InstallDirectory names the system folder";
  // Each placed module is listed as the file stands, so that a load can tell it is unchanged.
  const std::string list = ReadText(folder / ".qfinstall-placed");
  for (const char* name : {"scands.ds", "qftpm.so", "qfwin32.so"}) {
    struct stat status{};
    ASSERT_EQ(stat((folder / name).c_str(), &status), 0);
    char identity[160];
    std::snprintf(identity, sizeof identity, " %llu:%llu:%lld:%lld.%09ld:%lld.%09ld  %s\n",
                  static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
                  static_cast<long long>(status.st_size), static_cast<long long>(status.st_mtim.tv_sec),
                  status.st_mtim.tv_nsec, static_cast<long long>(status.st_ctim.tv_sec), status.st_ctim.tv_nsec,
                  name);
    EXPECT_NE(list.find(identity), std::string::npos) << identity << list;
  }

  ASSERT_EQ(Qfinstall(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'").status, 0);
  EXPECT_EQ(Names(folder), (std::set<std::string>{"notes.txt"})) << "only what qfinstall placed is gone";
  fs::remove(folder / "notes.txt");
  ASSERT_EQ(Qfinstall(registry.path(), "--system --prefix '" + prefix.path() + "'").status, 0);
  ASSERT_EQ(Qfinstall(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'").status, 0);
  EXPECT_FALSE(fs::exists(folder)) << "a folder left empty goes too";
  EXPECT_NE(Qfinstall(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'").status, 0)
      << "nothing to remove is said so";
}

TEST(SystemInstall, AFileInTheWayThatIsNotItsOwnIsRefusedAndNothingIsInstalled) {
  struct InTheWay {
    const char* what;
    const char* name;
    bool link;  // a link to /dev/null instead of a file of text
  };
  const InTheWay cases[] = {
      {"another's module", "qftpm.so", false},
      {"a link where a module goes", "qftpm.so", true},
      {"another's paper.ini", "paper.ini", false},
  };
  for (const InTheWay& c : cases) {
    SCOPED_TRACE(c.what);
    qftest::TempFolder prefix, registry;
    const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
    fs::create_directories(folder);
    if (c.link)
      fs::create_symlink("/dev/null", folder / c.name);
    else
      std::ofstream(folder / c.name) << "[Custom1]\nPaperName=Theirs\n";
    const Outcome run = Qfinstall(registry.path(), "--system --prefix '" + prefix.path() + "'");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find((folder / c.name).string() + " is in the way"), std::string::npos) << run.output;
    EXPECT_EQ(Names(folder), (std::set<std::string>{c.name})) << "nothing is placed";
    if (c.link)
      EXPECT_TRUE(fs::is_symlink(folder / c.name));
    else
      EXPECT_EQ(ReadText(folder / c.name), "[Custom1]\nPaperName=Theirs\n");
    EXPECT_FALSE(fs::exists(registry.file("machine.reg"))) << "and the registry is not pointed there";
  }
}

TEST(SystemInstall, TheUsersPaperSizesSurviveInstallingAgainAndUninstalling) {
  qftest::TempFolder prefix, registry;
  const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
  const std::string install = "--system --prefix '" + prefix.path() + "'";
  ASSERT_EQ(Qfinstall(registry.path(), install).status, 0);
  const fs::path paper = folder / "paper.ini";
  // The sizes the Customize dialog writes, and one section written by hand.
  const struct {
    const char* section;
    const char* name;
    const char* width;
  } sizes[] = {{"Custom1", "Slide35", "1.42"}, {"Custom2", "Panorama", "3.50"}};
  for (const auto& size : sizes) {
    ASSERT_TRUE(WritePrivateProfileStringA(size.section, "PaperName", size.name, paper.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA(size.section, "PaperWidth", size.width, paper.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA(size.section, "PaperHeight", "1.00", paper.c_str()));
  }
  std::ofstream(paper, std::ios::app) << "[custom3]\nPaperName=Square\nPaperWidth=2.00\nPaperHeight=2.00\n";
  // A module changed since it was placed.
  std::ofstream(folder / "scsidrv.so", std::ios::app) << "patched";

  Outcome run = Qfinstall(registry.path(), install);
  EXPECT_NE(run.status, 0) << "a changed module is refused";
  EXPECT_NE(run.output.find("scsidrv.so is in the way: it changed since qfinstall placed it"), std::string::npos)
      << run.output;
  fs::remove(folder / "scsidrv.so");
  run = Qfinstall(registry.path(), install);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Profile(paper, "Custom1", "PaperName"), "Slide35");
  EXPECT_EQ(Profile(paper, "Custom1", "PaperWidth"), "1.42");
  EXPECT_EQ(Profile(paper, "Custom2", "PaperName"), "Panorama");
  EXPECT_EQ(Profile(paper, "Custom3", "PaperWidth"), "2.00");
  EXPECT_EQ(Profile(paper, "Paper1", "PaperName"), "A4") << "the shipped sizes come with the new installation";

  run = Qfinstall(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("kept " + paper.string()), std::string::npos) << run.output;
  EXPECT_EQ(Names(folder), (std::set<std::string>{"paper.ini", ".qfinstall-placed"}))
      << "the changed paper.ini stays, everything unchanged goes";
  ASSERT_EQ(Qfinstall(registry.path(), install).status, 0) << "the kept paper.ini is still known as placed";
  EXPECT_EQ(Profile(paper, "Custom2", "PaperName"), "Panorama");
}

TEST(SystemInstall, ShowOnlyShows) {
  qftest::TempFolder prefix, registry;
  const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
  ASSERT_EQ(Qfinstall(registry.path(), "--system --prefix '" + prefix.path() + "'").status, 0);
  const std::string hive = ReadText(registry.file("machine.reg"));
  const Outcome shown = Qfinstall(registry.path(), "--show");
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.output.find("\"" + folder.string() + "\""), std::string::npos) << shown.output;
  EXPECT_EQ(ReadText(registry.file("machine.reg")), hive) << "--show writes nothing";
  EXPECT_EQ(Qfinstall(registry.path(), "--show --system").status, 2) << "--show goes alone";
  EXPECT_EQ(ReadText(registry.file("machine.reg")), hive);
  ASSERT_EQ(Qfinstall(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'").status, 0);
}

// The installed source in an application that links nothing of the suite,
// with the Windows folder of the build tree out of reach: it scans, and
// every module in the process comes from the installed folder or the system.
TEST(SystemInstall, TheInstalledSourceScansWithNothingOfTheBuildTree) {
  qftest::TempFolder prefix, registry, windows;
  const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
  ASSERT_EQ(Qfinstall(registry.path(), "--system --prefix '" + prefix.path() + "'").status, 0);
  const Outcome run = RunCommand("env -u LD_LIBRARY_PATH QF_WINDOWS_DIR='" + windows.path() + "' QF_REGISTRY_DIR='" +
                             registry.path() + "' QF_SCANNER=emulated:qf90,frames=2 '" INSTALLED_SCAN_PATH "' '" +
                             prefix.path() + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("pages 2\n"), std::string::npos) << run.output;
  std::set<std::string> fromInstall;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("mapped ", 0) != 0) continue;
    const std::string path = line.substr(7);
    if (path.rfind(folder.string() + "/", 0) == 0) {
      fromInstall.insert(fs::path(path).filename());
      continue;
    }
    // The application and its source manager are the only files of the build tree.
    if (path == INSTALLED_SCAN_PATH || path == FOREIGN_DSM_PATH) continue;
    EXPECT_NE(path.rfind(QF_BUILD_TREE "/", 0), 0u) << path;
  }
  for (const char* name : {"scands.ds", "qftpm.so", "imageops.so", "devbridge.so", "scsidrv.so", "qfwin32.so",
                           "wnaspi32.so"})
    EXPECT_TRUE(fromInstall.count(name)) << name << " loaded from the installed folder";
}

// A copy of the staged build as small as qfinstall needs: the installer, its
// platform layer, and an installation folder of a module that says it comes
// from the copy and the shipped paper.ini. Run with nothing pointing at the
// build: no search path of the environment's and no Windows folder named.
class CopiedStage {
 public:
  CopiedStage() {
    fs::create_directories(install());
    for (const char* file : {"qfinstall", "qfwin32.so"})
      fs::copy_file(fs::path(QF_STAGE_DIR) / file, folder() / file);
    fs::copy_file(fs::path(QF_STAGE_DIR) / "twain_32/OrvaneLumivueQF/paper.ini", install() / "paper.ini");
    std::ofstream(install() / "scands.ds") << kModule;
  }
  fs::path folder() const { return copy_.path(); }
  fs::path install() const { return folder() / "twain_32/OrvaneLumivueQF"; }
  Outcome Run(const std::string& registry, const std::string& arguments) const {
    // Killed when it hangs, so a hang fails the case instead of the suite.
    return RunCommand("timeout -s KILL 60 env -u LD_LIBRARY_PATH -u QF_WINDOWS_DIR QF_REGISTRY_DIR='" + registry +
                      "' '" +
                      (folder() / "qfinstall").string() + "' " + arguments);
  }
  // Changes a shipped file as a new release does: a new file, never the
  // bytes of the old one.
  void Ship(const char* name, const std::string& text) const {
    fs::remove(install() / name);
    std::ofstream(install() / name) << text;
  }
  static constexpr char kModule[] = "the copied stage's scands.ds\n";

 private:
  qftest::TempFolder copy_;
};

// The Windows folder a platform layer answers when no folder is named.
std::string WindowsFolderOf(const fs::path& layer) {
  const Outcome run = RunCommand("env -u LD_LIBRARY_PATH -u QF_WINDOWS_DIR '" INSTALLED_SCAN_PATH
                                 "' --windows-folder '" + layer.string() + "'");
  return run.status == 0 && run.output.rfind("windows ", 0) == 0 ? run.output.substr(8, run.output.find('\n') - 8)
                                                                   : "(failed: " + run.output + ")";
}

TEST(SystemInstall, ACopiedStageInstallsWhatLiesBesideItAndSaysSo) {
  CopiedStage stage;
  qftest::TempFolder prefix, registry;
  const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
  Outcome run = stage.Run(registry.path(), "--system --prefix '" + prefix.path() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("copied from " + stage.folder().string() + "\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(QF_STAGE_DIR), std::string::npos) << run.output;
  EXPECT_EQ(Names(folder), (std::set<std::string>{"scands.ds", "paper.ini", "qfwin32.so", ".qfinstall-placed"}))
      << "the copy's files, and none of the build's";
  EXPECT_EQ(ReadText(folder / "scands.ds"), CopiedStage::kModule);
  EXPECT_EQ(ReadText(folder / "qfwin32.so"), ReadText(stage.folder() / "qfwin32.so"));
  // The installed platform layer finds its files where it lies, as the copy's does.
  EXPECT_EQ(WindowsFolderOf(folder / "qfwin32.so"), folder.string());
  EXPECT_EQ(WindowsFolderOf(stage.folder() / "qfwin32.so"), stage.folder().string());

  // Without --system the copy's own installation folder is registered.
  run = stage.Run(registry.path(), "");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find(stage.install().string()), std::string::npos) << run.output;
  const std::string hive = ReadText(registry.file("machine.reg"));
  EXPECT_NE(hive.find(stage.install().string() + "/scands.ds"), std::string::npos) << hive;
  EXPECT_EQ(hive.find(QF_STAGE_DIR), std::string::npos) << hive;
}

TEST(SystemInstall, AReinstallNeverWritesThroughALinkAtATemporaryName) {
  struct Case {
    const char* temporary;  // the name a link is planted at
    const char* placed;     // the file written through that name
    bool usersPaper;        // paper.ini changed, so the new one goes beside it
    bool target;            // the link points to a file (else to nothing)
  };
  const Case cases[] = {
      {".qfinstall-scands.ds", "scands.ds", false, true},
      {".qfinstall-scands.ds", "scands.ds", false, false},
      {".qfinstall-paper.ini", "paper.ini", false, true},
      {".qfinstall-placed.new", ".qfinstall-placed", false, true},
      {".qfinstall-paper.ini.new", "paper.ini.new", true, true},
      // Left by a run that ended before it renamed its temporary file.
      {".qfinstall-scands.ds.Xq3z9A", "scands.ds", false, true},
      {".qfinstall-placed.b7Kd2e", ".qfinstall-placed", false, false},
  };
  CopiedStage stage;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.temporary) + (c.target ? " to a file" : " to nothing"));
    qftest::TempFolder prefix, registry, elsewhere;
    const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
    const std::string install = "--system --prefix '" + prefix.path() + "'";
    ASSERT_EQ(stage.Run(registry.path(), install).status, 0);
    if (c.usersPaper) std::ofstream(folder / "paper.ini", std::ios::app) << "; mine\n";
    const fs::path victim = fs::path(elsewhere.path()) / "victim";
    if (c.target) std::ofstream(victim) << "another's file\n";
    fs::create_symlink(victim, folder / c.temporary);

    const Outcome run = stage.Run(registry.path(), install);
    EXPECT_EQ(run.status, 0) << run.output;
    if (c.target)
      EXPECT_EQ(ReadText(victim), "another's file\n") << "the file the link points to is untouched";
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "nothing is made where the link points";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / c.placed))) << "a regular file, not a link";
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / c.temporary)));
    ASSERT_EQ(stage.Run(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'").status, 0);
  }
}

TEST(SystemInstall, AChangedPaperIniStaysAsItStandsAndTheNewOneGoesBesideIt) {
  struct Case {
    const char* what;
    std::string (*change)(const std::string& shipped);  // null: left unchanged
  };
  const Case cases[] = {
      {"unchanged", nullptr},
      {"a comment of the user's", [](const std::string& text) { return "; my sizes\n" + text; }},
      {"the A4 width changed",
       [](const std::string& text) {
         std::string changed = text;
         changed.replace(changed.find("PaperWidth=8.27"), 15, "PaperWidth=8.00");
         return changed;
       }},
      {"a section of the user's own", [](const std::string& text) { return text + "\n[MyOwn]\nKey=Value\n"; }},
      {"a size of the user's in Custom1",
       [](const std::string& text) {
         std::string changed = text;
         changed.replace(changed.find("[Custom1]\nPaperName=\n"), 21, "[Custom1]\nPaperName=Slide35\n");
         return changed;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopiedStage stage;
    qftest::TempFolder prefix, registry;
    const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
    const fs::path paper = folder / "paper.ini", beside = folder / "paper.ini.new";
    const std::string install = "--system --prefix '" + prefix.path() + "'";
    ASSERT_EQ(stage.Run(registry.path(), install).status, 0);
    const std::string users = c.change ? c.change(ReadText(paper)) : ReadText(paper);
    if (c.change) std::ofstream(paper, std::ios::trunc) << users;
    // A new release ships a size more.
    const std::string shipped = ReadText(stage.install() / "paper.ini") + "\n[Paper9]\nPaperName=New\n";
    stage.Ship("paper.ini", shipped);

    Outcome run = stage.Run(registry.path(), install);
    ASSERT_EQ(run.status, 0) << run.output;
    if (!c.change) {
      EXPECT_EQ(ReadText(paper), shipped) << "an unchanged paper.ini is replaced";
      EXPECT_FALSE(fs::exists(beside));
      EXPECT_EQ(run.output.find("paper.ini"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(ReadText(paper), users) << "the user's paper.ini stays as it stands";
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(beside)));
      EXPECT_EQ(Profile(beside, "Paper9", "PaperName"), "New");
      EXPECT_EQ(Profile(beside, "Paper1", "PaperWidth"), "8.27");
      EXPECT_EQ(Profile(beside, "Custom1", "PaperName"), Profile(paper, "Custom1", "PaperName"))
          << "the user's own sizes go into the new one";
      EXPECT_NE(run.output.find(paper.string() + " as it stands"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("the new one is " + beside.string()), std::string::npos) << run.output;
    }
    // Installing again changes nothing of the user's; uninstalling keeps it.
    ASSERT_EQ(stage.Run(registry.path(), install).status, 0);
    EXPECT_EQ(ReadText(paper), c.change ? users : shipped);
    run = stage.Run(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    if (c.change) {
      EXPECT_EQ(Names(folder), (std::set<std::string>{"paper.ini", ".qfinstall-placed"}))
          << "the user's paper.ini stays, the new one beside it goes";
      EXPECT_EQ(ReadText(paper), users);
    } else {
      EXPECT_FALSE(fs::exists(folder));
    }
  }
}

// Starts the commands together and waits for all of them; what each said.
std::vector<Outcome> RunTogether(const std::vector<std::string>& commands) {
  std::vector<FILE*> pipes;
  for (const std::string& command : commands) pipes.push_back(popen((command + " 2>&1").c_str(), "r"));
  std::vector<Outcome> runs(commands.size());
  for (size_t i = 0; i < pipes.size(); ++i) {
    if (!pipes[i]) continue;
    char line[512];
    while (fgets(line, sizeof line, pipes[i])) runs[i].output += line;
    const int status = pclose(pipes[i]);
    runs[i].status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return runs;
}

// Whether two files hold the same bytes.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  std::vector<char> one(1 << 16), two(1 << 16);
  while (first && second) {
    first.read(one.data(), static_cast<std::streamsize>(one.size()));
    second.read(two.data(), static_cast<std::streamsize>(two.size()));
    if (first.gcount() != second.gcount() || !std::equal(one.begin(), one.begin() + first.gcount(), two.begin()))
      return false;
  }
  return first.eof() && second.eof();
}

// The names on the list of placed files, in its order.
std::vector<std::string> ListedNames(const fs::path& list) {
  std::vector<std::string> names;
  std::istringstream lines(ReadText(list));
  // "<checksum> [<identity>]  <name>": the name follows the first two spaces.
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("  ");
    names.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return names;
}

// Two qfinstall runs at once on one folder take turns: in whichever order
// they ran, each says truthfully how it ended, the list names exactly the
// files in the folder, each with the bytes that were shipped, and a later
// run takes them all as its own.
TEST(SystemInstall, TwoRunsAtOnceTakeTurnsAndTheListMatchesTheFiles) {
  // Over forty runs of the installer: every pair of operations, several rounds each.
  qftest::ExtendCaseTimeLimit(3);
  struct Case {
    const char* what;
    bool installedBefore;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"two installs on a fresh prefix", false, "--system", "--system"},
      {"two installs over an installation", true, "--system", "--system"},
      {"an install and an uninstall", true, "--system", "--uninstall-system"},
      {"two uninstalls", true, "--uninstall-system", "--uninstall-system"},
  };
  CopiedStage stage;
  // Modules enough that two unguarded runs meet in the middle of their work.
  for (int i = 0; i < 4; ++i)
    std::ofstream(stage.install() / ("module" + std::to_string(i) + ".so")) << std::string(64 << 10, 'a' + i);
  const auto shipped = [&](const std::string& name) {
    return fs::exists(stage.install() / name) ? stage.install() / name : stage.folder() / name;
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      qftest::TempFolder prefix, registry;
      const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
      const std::string where = " --prefix '" + prefix.path() + "'";
      if (c.installedBefore) {
        ASSERT_EQ(stage.Run(registry.path(), std::string("--system") + where).status, 0);
      }
      const std::string run = "timeout -s KILL 60 env -u LD_LIBRARY_PATH -u QF_WINDOWS_DIR QF_REGISTRY_DIR='" +
                              registry.path() + "' '" + (stage.folder() / "qfinstall").string() + "' ";
      const std::vector<Outcome> runs = RunTogether({run + c.first + where, run + c.second + where});

      int succeeded = 0;
      for (size_t i = 0; i < runs.size(); ++i) {
        const bool install = std::string(i == 0 ? c.first : c.second) == "--system";
        const bool said = runs[i].output.find(install ? "installed the data source in" : "removed the data source from") !=
                          std::string::npos;
        EXPECT_EQ(runs[i].status == 0, said) << runs[i].output;
        EXPECT_EQ(runs[i].output.find("cannot"), std::string::npos) << runs[i].output;
        if (install) {
          EXPECT_EQ(runs[i].status, 0) << "an install always has its turn: " << runs[i].output;
        }
        if (runs[i].status != 0) {
          EXPECT_NE(runs[i].output.find("nothing installed by qfinstall"), std::string::npos) << runs[i].output;
        }
        succeeded += runs[i].status == 0;
      }
      if (std::string(c.first) == c.second && std::string(c.first) == "--uninstall-system")
        EXPECT_EQ(succeeded, 1) << "the second finds nothing left to remove";
      else
        EXPECT_EQ(succeeded, 2);

      if (!fs::exists(folder)) continue;
      std::set<std::string> listed{".qfinstall-placed"};
      for (const std::string& name : ListedNames(folder / ".qfinstall-placed")) {
        listed.insert(name);
        EXPECT_TRUE(SameBytes(folder / name, shipped(name))) << name;
      }
      EXPECT_EQ(Names(folder), listed) << "the list names every file in the folder, and nothing else is left";
      if (round > 0) continue;
      const Outcome again = stage.Run(registry.path(), std::string("--system") + where);
      EXPECT_EQ(again.status, 0) << again.output;
      const Outcome removed = stage.Run(registry.path(), std::string("--uninstall-system") + where);
      EXPECT_EQ(removed.status, 0) << removed.output;
      EXPECT_FALSE(fs::exists(folder)) << "nothing is left behind";
    }
  }
}

// While another run holds the folder's lock, or when something else stands
// at the lock file's name, a run with no time to wait refuses by name and
// changes nothing: no file placed or removed, no registry value written.
TEST(SystemInstall, ARunThatCannotTakeTheFoldersLockRefusesByNameAndChangesNothing) {
  enum class InTheWay { AnotherRun, LinkToAFile, Unusual };
  struct Case {
    std::string what;
    InTheWay kind;
    qftest::UnusualFile unusual;
  };
  std::vector<Case> cases = {{"another run holds it", InTheWay::AnotherRun, {}},
                             {"a link to another's file", InTheWay::LinkToAFile, {}}};
  for (const qftest::UnusualFileCase& kind : qftest::UnusualFiles())
    if (kind.kind != qftest::UnusualFile::ZeroedBody && kind.kind != qftest::UnusualFile::RandomBody)
      cases.push_back({kind.name, InTheWay::Unusual, kind.kind});
  CopiedStage stage;
  for (const Case& c : cases) {
    for (const bool installed : {false, true}) {
      SCOPED_TRACE(c.what + (installed ? ", uninstalling" : ", installing"));
      qftest::TempFolder prefix, registry, elsewhere;
      const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
      const fs::path lock = folder / ".qfinstall-lock";
      const std::string where = " --prefix '" + prefix.path() + "' --wait 0";
      if (installed) {
        ASSERT_EQ(stage.Run(registry.path(), "--system" + where).status, 0);
      }
      fs::create_directories(folder);
      const std::string hive = ReadText(registry.file("machine.reg"));
      const fs::path victim = fs::path(elsewhere.path()) / "victim";
      int held = -1;
      switch (c.kind) {
        case InTheWay::AnotherRun:
          held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
          ASSERT_EQ(flock(held, LOCK_EX), 0);
          break;
        case InTheWay::LinkToAFile:
          std::ofstream(victim) << "another's file\n";
          fs::create_symlink(victim, lock);
          break;
        case InTheWay::Unusual:
          ASSERT_TRUE(qftest::MakeUnusualFile(lock.string(), c.unusual, ""));
          break;
      }
      const std::set<std::string> before = Names(folder);
      const fs::file_type type = fs::symlink_status(lock).type();

      const Outcome run = stage.Run(registry.path(), (installed ? "--uninstall-system" : "--system") + where);
      EXPECT_EQ(run.status, 1) << run.output;
      const std::string said = c.kind == InTheWay::AnotherRun
                                   ? "another qfinstall is still working in " + folder.string() + " (it holds " +
                                         lock.string() + ")"
                                   : lock.string() + " is a";
      EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
      EXPECT_EQ(Names(folder), before) << "nothing placed or removed";
      EXPECT_EQ(fs::symlink_status(lock).type(), type) << "what stands at the name stays";
      EXPECT_EQ(ReadText(registry.file("machine.reg")), hive) << "and the registry is not pointed anywhere";
      if (c.kind == InTheWay::LinkToAFile) {
        EXPECT_EQ(ReadText(victim), "another's file\n");
      }
      if (held >= 0) {
        // Let go as a run does, and the next run has its turn.
        unlink(lock.c_str());
        close(held);
        EXPECT_EQ(stage.Run(registry.path(), (installed ? "--uninstall-system" : "--system") + where).status, 0);
      }
    }
  }
}

// A FIFO, a link to /dev/zero or a folder where qfinstall reads a file (a
// shipped file it copies, the list of what it placed): it neither waits nor
// reads without end, names the file, fails, and leaves the file as it is.
TEST(SystemInstall, AFileThatIsNoRegularFileIsRefusedByName) {
  struct Place {
    const char* what;
    bool installed;  // in the installed folder, after a first installation (else in the stage)
    const char* name;
  };
  const Place places[] = {
      {"the shipped paper.ini", false, "paper.ini"},
      {"a shipped module", false, "scands.ds"},
      {"the list of placed files", true, ".qfinstall-placed"},
  };
  for (const Place& place : places) {
    for (const qftest::UnusualFileCase& kind : qftest::UnusualFiles()) {
      if (kind.kind == qftest::UnusualFile::ZeroedBody || kind.kind == qftest::UnusualFile::RandomBody) continue;
      SCOPED_TRACE(std::string(place.what) + " as " + kind.name);
      CopiedStage stage;
      qftest::TempFolder prefix, registry;
      const fs::path folder = fs::path(prefix.path()) / "OrvaneLumivueQF";
      const std::string install = "--system --prefix '" + prefix.path() + "'";
      fs::path file = stage.install() / place.name;
      if (place.installed) {
        ASSERT_EQ(stage.Run(registry.path(), install).status, 0);
        file = folder / place.name;
      }
      fs::remove(file);
      ASSERT_TRUE(qftest::MakeUnusualFile(file.string(), kind.kind, ""));
      const fs::file_type type = fs::symlink_status(file).type();

      Outcome run = stage.Run(registry.path(), install);
      EXPECT_NE(run.status, 0) << run.output;
      EXPECT_NE(run.status, 137) << "killed after waiting";
      if (!place.installed) {
        EXPECT_NE(run.output.find("cannot copy " + file.string() + " (it is a"), std::string::npos) << run.output;
      } else {
        EXPECT_NE(run.output.find(file.string() + " is a"), std::string::npos) << run.output;
        run = stage.Run(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'");
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(file.string() + " is a"), std::string::npos) << run.output;
        EXPECT_TRUE(fs::exists(folder / "scands.ds")) << "nothing is removed without the list";
      }
      EXPECT_EQ(fs::symlink_status(file).type(), type);
    }
  }
}

// A key line with a lost quote costs nothing: the installation's keys below
// it are shown, and stay readable after qfinstall writes, which writes the
// line whole again.
TEST(SystemInstall, ALostQuoteInTheHiveHidesNoInstallationKey) {
  qftest::TempFolder registry, windows;
  ASSERT_EQ(Qfinstall(registry.path(), "--windows '" + windows.path() + "'").status, 0);
  const fs::path hive = registry.file("machine.reg");
  std::string text = ReadText(hive);
  const std::string line = "key \"Software\\Orvane\" class";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  text.replace(text.find(line), line.size(), "key \"Software\\Orvane class");
  std::ofstream(hive, std::ios::trunc) << text;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "as damaged" : "after a write");
    const Outcome shown = Qfinstall(registry.path(), "--show");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.output.find("missing"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("\"" + windows.path() + "/twain_32/OrvaneLumivueQF\""), std::string::npos)
        << shown.output;
    EXPECT_EQ(shown.output.find("lost a quote") != std::string::npos, pass == 0) << shown.output;
    ASSERT_EQ(Qfinstall(registry.path(), "--windows '" + windows.path() + "'").status, 0);
  }
  EXPECT_NE(ReadText(hive).find("key \"Software\\Orvane\" class \"option\"\n"), std::string::npos)
      << "the line is written whole";
}

}  // namespace

#endif
