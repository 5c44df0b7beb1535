// qfinstall --system: the data source where Linux source managers look, as
// regular files whose libraries resolve inside that folder and that need
// nothing of the build tree; nothing of another's is overwritten, and
// uninstalling takes away only what was placed and nobody changed since.
#if defined(FOREIGN_DSM_PATH)

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "temp_folder.h"
#include "win32/files.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error
};

// Runs a command with the given environment settings before it; what it said.
Outcome RunCommand(const std::string& command) {
  Outcome run;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe)) run.output += line;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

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

}  // namespace

#endif
