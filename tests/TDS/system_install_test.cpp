// qfinstall --system: the data source where Linux source managers look, as
// regular files whose libraries resolve inside that folder; uninstalling
// takes away exactly what was placed.
#if defined(FOREIGN_DSM_PATH)

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

int Qfinstall(const std::string& registry, const std::string& arguments) {
  const std::string command =
      "QF_REGISTRY_DIR='" + registry + "' '" QF_STAGE_DIR "/qfinstall' " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str());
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
  // Something of another's in the folder, and a link where a module goes.
  fs::create_directories(folder);
  std::ofstream(folder / "notes.txt") << "kept";
  fs::create_symlink("/dev/null", folder / "qftpm.so");

  ASSERT_EQ(Qfinstall(registry.path(), "--system --prefix '" + prefix.path() + "'"), 0);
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
  std::ifstream machine(registry.file("machine.reg"));
  const std::string hive((std::istreambuf_iterator<char>(machine)), std::istreambuf_iterator<char>());
  EXPECT_NE(hive.find(folder.string()), std::string::npos) << "InstallDirectory names the system folder";

  ASSERT_EQ(Qfinstall(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'"), 0);
  EXPECT_EQ(Names(folder), (std::set<std::string>{"notes.txt"})) << "only what qfinstall placed is gone";
  fs::remove(folder / "notes.txt");
  ASSERT_EQ(Qfinstall(registry.path(), "--system --prefix '" + prefix.path() + "'"), 0);
  ASSERT_EQ(Qfinstall(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'"), 0);
  EXPECT_FALSE(fs::exists(folder)) << "a folder left empty goes too";
  EXPECT_NE(Qfinstall(registry.path(), "--uninstall-system --prefix '" + prefix.path() + "'"), 0)
      << "nothing to remove is said so";
}

}  // namespace

#endif
