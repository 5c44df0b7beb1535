// The case limit says where a hung case stands before it ends the suite:
// every thread's stack of the suite's process and of the child the case
// waits for, through gdb where it is on the PATH, else each thread's own
// backtrace and the kernel's view of the child's threads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "temp_folder.h"

namespace {

bool GdbOnPath() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((folder + "/gdb").c_str(), X_OK) == 0) return true;
    return false;
}

// The text between two marks of the output ("" when either is missing).
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t start = text.find(from);
    if (start == std::string::npos) return std::string();
    const size_t end = text.find(to, start + from.size());
    if (end == std::string::npos) return std::string();
    return text.substr(start, end - start);
}

TEST(CaseTimeLimit, PrintsEveryThreadsStackOfTheSuiteAndOfItsChildBeforeTheNote) {
    const struct {
        const char* name;
        bool gdb;
    } ways[] = {{"through gdb", true}, {"without gdb", false}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        if (way.gdb && !GdbOnPath()) {
            std::cout << "gdb is not on the PATH: the stacks through it are not checked\n";
            continue;
        }
        qftest::TempFolder folder;
        const std::string out = folder.file("out");
        const char* path = std::getenv("PATH");
        // Without gdb: a PATH with nothing on it.
        const std::vector<std::string> environment = qftest::EnvironmentWithout(
            {"QF_TEST_CASE_TIMEOUT", "PATH", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"},
            {"QF_TEST_CASE_TIMEOUT=2", "PATH=" + (way.gdb ? std::string(path ? path : "") : folder.path())});
        qftest::ChildStart start;
        start.out = out;
        start.err = folder.file("err");
        start.environment = &environment;
        pid_t child = 0;
        ASSERT_EQ(qftest::StartChild({CASE_LIMIT_HANG}, start, &child), 0);
        int status = 0;
        // gdb over a sanitizer build takes seconds on a busy machine.
        const bool late = qftest::WaitOrKill(child, std::chrono::steady_clock::now() + std::chrono::minutes(4), false, &status);
        std::ifstream file(out);
        std::stringstream text;
        text << file.rdbuf();
        const std::string output = text.str();
        ASSERT_FALSE(late) << "the hung suite was not stopped by its case limit\n" << output;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status << "\n" << output;

        const std::string suite = Between(output, "[ STACKS   ] the suite's process", "[ STACKS   ] its child");
        const std::string hungChild = Between(output, "[ STACKS   ] its child", "[ STACKS   ] end");
        ASSERT_FALSE(suite.empty()) << output;
        ASSERT_FALSE(hungChild.empty()) << output;
        EXPECT_NE(suite.find("QfHungCaseWaitsForItsChild"), std::string::npos) << output;
        EXPECT_NE(suite.find("QfHungCaseSecondThreadWaits"), std::string::npos) << output;
        if (way.gdb) {
            EXPECT_NE(hungChild.find("QfHungChildSleeps"), std::string::npos) << output;
        } else {
            EXPECT_NE(hungChild.find("), state S, waits in "), std::string::npos) << output;
        }
        // The case's name comes first, and the note with its commands after the stacks.
        const size_t named = output.find("[ TIMEOUT  ] HungCase.WaitsForAChildThatNeverEnds ran past its time limit;");
        const size_t note =
            output.find("[ TIMEOUT  ] HungCase.WaitsForAChildThatNeverEnds ran past its time limit (QF_TEST_CASE_TIMEOUT)");
        EXPECT_LT(named, output.find("[ STACKS   ] the suite's process")) << output;
        EXPECT_NE(note, std::string::npos) << output;
        EXPECT_GT(note, output.find("[ STACKS   ] end")) << output;
    }
}

}  // namespace
