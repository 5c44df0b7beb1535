// A host without a Qt application of its own ends quietly after it showed
// the source's window: the source's own window thread takes its Qt objects
// down on that thread before the process's end, so Qt has nothing to say
// about timers stopped from another thread.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "temp_folder.h"

extern char** environ;

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HostWithoutQt, EndsWithoutWordsFromQtAfterTheWindowWasUsed) {
  // The windowed scan of the foreign manager's suite, run alone in a process
  // of its own: what that process writes until its very end is what counts.
  qftest::TempFolder folder;
  const std::string out = folder.file("stdout"), err = folder.file("stderr");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ForeignManager.TheWindowShowsInAHostWithoutQtAndScansFromIt";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &files, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&files);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string said = Contents(err);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Contents(out) << said;
  EXPECT_NE(Contents(out).find("[  PASSED  ] 1 test"), std::string::npos) << "the windowed scan ran";
  const char* warnings[] = {"Timers cannot be stopped from another thread", "QObject::~QObject", "QObject::killTimer"};
  for (const char* warning : warnings)
    EXPECT_EQ(said.find(warning), std::string::npos) << said;
}

}  // namespace
