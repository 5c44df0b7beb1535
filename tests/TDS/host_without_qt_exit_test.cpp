// A host without a Qt application of its own ends quietly after it showed
// the source's window: the source's own window thread takes its Qt objects
// down on that thread before the process's end, so Qt has nothing to say
// about timers stopped from another thread.
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "temp_folder.h"

namespace {

using qftest::Contents;

TEST(HostWithoutQt, EndsWithoutWordsFromQtAfterTheWindowWasUsed) {
  // The windowed scan of the foreign manager's suite, run alone in a process
  // of its own: what that process writes until its very end is what counts.
  qftest::TempFolder folder;
  const std::string out = folder.file("stdout"), err = folder.file("stderr");
  qftest::ChildStart how;
  how.out = out;
  how.err = err;
  pid_t child = 0;
  ASSERT_EQ(qftest::StartChild(
                {"/proc/self/exe", "--gtest_filter=ForeignManager.TheWindowShowsInAHostWithoutQtAndScansFromIt"}, how,
                &child),
            0);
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
