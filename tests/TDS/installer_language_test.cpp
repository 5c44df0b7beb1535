// The installer stand-in records the installation's language as the
// installer in the user's language does: LangID 1 for a Japanese locale.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "win32/registry.h"

extern char** environ;

namespace {

// Runs qfinstall into a fresh Windows folder with the given locale variables
// (and none of the others); the LangID it wrote, or -1.
long InstalledLanguage(const std::vector<std::string>& locale) {
  qftest::TempFolder windows;
  std::vector<std::string> env;
  // The test's own locale must not decide the result, so its variables are dropped and the rest of
  // the environment is passed on.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG" || name == "LANGUAGE") continue;
    env.push_back(entry);
  }
  env.insert(env.end(), locale.begin(), locale.end());
  std::vector<char*> envp;
  // envp points into env's strings, so env must be complete before this loop; a later push_back
  // could move them.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = QFINSTALL_PATH, flag = "--windows", folder = windows.path();
  char* argv[] = {program.data(), flag.data(), folder.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn reports failure by returning an error number, not -1.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;

  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                    "Software\\Orvane\\LumivueQF\\1.0\\Devices\\QF70/90\\Lumivue QF\\OrvaneLumivueQF", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return -1;
  DWORD type = 0, value = 0, size = sizeof value;
  const LONG rc = RegQueryValueExA(key, "LangID", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A value of another type or size counts as not written; -1 matches neither 0 nor 1, the values
  // the cases expect.
  return rc == ERROR_SUCCESS && type == REG_DWORD && size == 4 ? static_cast<long>(value) : -1;
}

TEST(InstallerLanguage, AJapaneseLocaleRecordsLanguageOne) {
  struct Case {
    std::vector<std::string> locale;
    long langId;
  };
  // An empty LC_ALL counts as unset, so LANG decides. "jam_JM" begins with "ja" without being
  // Japanese, so a match on the first two letters alone would fail here.
  const Case cases[] = {
      {{"LANG=ja_JP.UTF-8"}, 1},
      {{"LANG=ja"}, 1},
      {{"LANG=ja_JP.eucJP"}, 1},
      {{"LC_MESSAGES=ja_JP.UTF-8", "LANG=C"}, 1},
      {{"LC_ALL=ja_JP.UTF-8", "LANG=en_US.UTF-8"}, 1},
      // The first one set decides.
      {{"LC_ALL=C", "LANG=ja_JP.UTF-8"}, 0},
      {{"LC_MESSAGES=en_GB.UTF-8", "LANG=ja_JP.UTF-8"}, 0},
      {{"LC_ALL=", "LANG=ja_JP.UTF-8"}, 1},
      {{"LANG=en_US.UTF-8"}, 0},
      {{"LANG=jam_JM"}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    // front() needs an element, and the last case has none.
    SCOPED_TRACE(c.locale.empty() ? std::string("no locale") : c.locale.front());
    // A fresh registry for each case keeps a LangID left by the one before from being read as this
    // one's.
    qftest::TempRegistry registry;
    EXPECT_EQ(InstalledLanguage(c.locale), c.langId);
  }
}

}  // namespace
