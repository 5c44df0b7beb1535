// The private temporary folder of a run and what a start removes of runs
// that ended without cleaning up.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "run_folder.h"
#include "temp_folder.h"
#include "util_settings.h"
#include "utility_fixture.h"

namespace {

using namespace batchscan;
using batchtest::Exists;
using batchtest::ListFolder;
using qftest::Contents;

// A process id no run here has.
constexpr long kDeadRun = 4242;

// A folder as a run leaves it: its lock file, then page files.
void LeaveRunFolder(const qftest::TempFolder& temp, const std::string& name) {
    const std::string folder = temp.file(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    temp.write(name + "/" + kRunFolderLock, RunFolderLockText(name, kDeadRun));
    for (const char* page : {"Doc1.bmp", "Doc2.bmp"}) temp.write(name + "/" + page, "BM page");
}

TEST(RunFolder, HoldsItsLockUntilRemoved) {
    qftest::TempFolder temp;
    CRunFolder run;
    ASSERT_TRUE(run.Make(temp.path() + "/"));
    const std::string name = run.Path().substr(temp.path().size() + 1);
    EXPECT_EQ(name.rfind(kRunFolderPrefix, 0), 0u) << name;
    // The lock says whose it is: the utility's, for this folder, of this run.
    const std::string text = Contents(run.Path() + "/" + kRunFolderLock);
    EXPECT_EQ(text, RunFolderLockText(name, getpid()));
    EXPECT_EQ(text.rfind(std::string(kRunFolderLockMark) + "\n", 0), 0u) << text;
    EXPECT_TRUE(IsRunFolderLockText(text, name));
    struct stat st {};
    ASSERT_EQ(stat(run.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "private to the user";
    // Another open of the lock, as another start makes it, finds it held.
    const int other = open((run.Path() + "/" + kRunFolderLock).c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    EXPECT_EQ(RemoveDeadRunFolders(temp.path() + "/"), 0);
    EXPECT_TRUE(Exists(run.Path()));
    const std::string path = run.Path();
    run.Remove();
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(ListFolder(temp.path()).empty());
}

TEST(RunFolder, AStartRemovesWhatRunsNoLongerAliveLeft) {
    qftest::TempFolder temp;
    CRunFolder alive;
    ASSERT_TRUE(alive.Make(temp.path() + "/"));
    const std::string aliveName = alive.Path().substr(temp.path().size() + 1);
    LeaveRunFolder(temp, "batchscan-Killed");
    // Not a run folder by its name, and a link in a run folder's name: both stay, and so does what the link points to.
    LeaveRunFolder(temp, "batchscan-longer-name");
    qftest::TempFolder elsewhere;
    elsewhere.write("keep.bmp", "BM");
    ASSERT_EQ(symlink(elsewhere.path().c_str(), temp.file("batchscan-AsLink").c_str()), 0);
    temp.write("batchscan-AFile", "not a folder");

    EXPECT_EQ(RemoveDeadRunFolders(temp.path() + "/"), 1);
    EXPECT_FALSE(Exists(temp.file("batchscan-Killed")));
    EXPECT_EQ(ListFolder(alive.Path()), (std::vector<std::string>{kRunFolderLock}));
    EXPECT_TRUE(Exists(temp.file("batchscan-longer-name/Doc1.bmp")));
    EXPECT_TRUE(Exists(elsewhere.file("keep.bmp")));
    std::vector<std::string> kept{"batchscan-AFile", "batchscan-AsLink", "batchscan-longer-name", aliveName};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(ListFolder(temp.path()), kept);
}

// A name alone does not tell a run's folder from one of the user's own, and
// neither does a lock file's name: a folder without the lock file a run makes
// first goes only when it is empty (a run killed before its lock existed),
// and one whose lock file the utility did not write stays, whatever else it
// holds, as it was: not even touched by a file made and taken away.
TEST(RunFolder, AFolderNotARunsStaysAsItWas) {
    qftest::TempFolder temp;
    const struct {
        const char* name;
        const char* lock;                // the user's ".lock", or none
        std::vector<std::string> files;  // a name ending in '/' is a folder
    } rows[] = {
        {"batchscan-photos", nullptr, {"holiday.jpg"}},
        {"batchscan-Notes1", nullptr, {"Doc1.bmp", "Doc2.bmp"}},
        {"batchscan-Nested", nullptr, {"album/"}},
        {"batchscan-Killed", nullptr, {}},
        {"batchscan-notes1", "", {"notes.txt"}},
        {"batchscan-notet1", "the user's own lock\n", {"notes.txt"}},
        {"batchscan-Pages1", "", {"Doc1.bmp", "Doc2.bmp"}},
        {"batchscan-Pages2", "held by an editor\n", {"Doc1.bmp"}},
        {"batchscan-PagesN", "", {"Doc1.bmp", "album/"}},
        {"batchscan-OnlyLk", "", {}},
        {"batchscan-TextLk", "the user's own lock", {}},
    };
    struct Before {
        timespec modified;
        std::vector<std::string> listing;
    };
    std::vector<Before> before;
    for (const auto& row : rows) {
        ASSERT_EQ(mkdir(temp.file(row.name).c_str(), 0700), 0);
        if (row.lock) temp.write(std::string(row.name) + "/" + kRunFolderLock, row.lock);
        for (const std::string& file : row.files) {
            const std::string path = std::string(row.name) + "/" + file;
            if (file.back() == '/')
                ASSERT_EQ(mkdir(temp.file(path).c_str(), 0700), 0);
            else
                temp.write(path, "the user's own " + file);
        }
        struct stat st {};
        ASSERT_EQ(stat(temp.file(row.name).c_str(), &st), 0);
        before.push_back({st.st_mtim, ListFolder(temp.file(row.name))});
    }

    EXPECT_EQ(RemoveDeadRunFolders(temp.path() + "/"), 1);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        const std::string folder = temp.file(row.name);
        if (row.files.empty() && !row.lock) {
            EXPECT_FALSE(Exists(folder));
            continue;
        }
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(ListFolder(folder), before[i].listing);
        EXPECT_EQ(st.st_mtim.tv_sec, before[i].modified.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, before[i].modified.tv_nsec) << "nothing made in it and taken away";
        if (row.lock) {
            EXPECT_EQ(Contents(folder + "/" + kRunFolderLock), row.lock);
        }
        for (const std::string& file : row.files) {
            if (file.back() == '/') continue;
            EXPECT_EQ(Contents(folder + "/" + file), "the user's own " + file);
        }
    }
}

// A dead run's folder goes when it holds nothing but its lock file and page
// files; anything else in it keeps it whole, page files too. A lock file
// goes for the utility's only with exactly the text a run writes for that
// folder.
TEST(RunFolder, ADeadRunsFolderGoesOnlyWithNothingButWhatTheRunWrote) {
    qftest::TempFolder temp;
    qftest::TempFolder elsewhere;
    const std::string outside = elsewhere.write("keep.txt", "the user's own keep.txt");
    enum Lock { kOurs, kOtherFolders, kOursAndMore, kWithoutPid, kLinkToOurs };
    const struct {
        const char* name;
        Lock lock;
        std::vector<std::string> files;  // '/' at the end: a folder; '@' at the start: a link outside
        bool removed;
    } rows[] = {
        {"batchscan-Killed", kOurs, {"Doc1.bmp", "Doc2.bmp"}, true},
        {"batchscan-NoPage", kOurs, {}, true},
        {"batchscan-Widest", kOurs, {"Doc0.bmp", "Doc10.bmp", "Doc2147483647.bmp"}, true},
        {"batchscan-notes1", kOurs, {"Doc1.bmp", "notes.txt"}, false},
        {"batchscan-Hidden", kOurs, {"Doc1.bmp", ".notes"}, false},
        {"batchscan-Nested", kOurs, {"Doc1.bmp", "album/"}, false},
        {"batchscan-PageIn", kOurs, {"Doc1.bmp", "Doc2.bmp/"}, false},
        {"batchscan-Linked", kOurs, {"Doc1.bmp", "@Doc2.bmp"}, false},
        {"batchscan-Zeroes", kOurs, {"Doc01.bmp"}, false},
        {"batchscan-Cased1", kOurs, {"doc1.bmp"}, false},
        {"batchscan-Cased2", kOurs, {"Doc1.BMP"}, false},
        {"batchscan-TooBig", kOurs, {"Doc2147483648.bmp"}, false},
        {"batchscan-Copied", kOtherFolders, {"Doc1.bmp"}, false},
        {"batchscan-MoreTx", kOursAndMore, {"Doc1.bmp"}, false},
        {"batchscan-NoPids", kWithoutPid, {"Doc1.bmp"}, false},
        {"batchscan-LinkLk", kLinkToOurs, {"Doc1.bmp"}, false},
    };
    struct Before {
        timespec modified;
        std::vector<std::string> listing;
        std::string lock;
    };
    std::vector<Before> before;
    int removable = 0;
    for (const auto& row : rows) {
        const std::string name = row.name;
        const std::string ours = RunFolderLockText(name, kDeadRun);
        ASSERT_EQ(mkdir(temp.file(name).c_str(), 0700), 0);
        const std::string lock = name + "/" + kRunFolderLock;
        switch (row.lock) {
            case kOurs: temp.write(lock, ours); break;
            case kOtherFolders: temp.write(lock, RunFolderLockText("batchscan-a1b2c3", kDeadRun)); break;
            case kOursAndMore: temp.write(lock, ours + "the user's own line\n"); break;
            case kWithoutPid: temp.write(lock, std::string(kRunFolderLockMark) + "\n" + name + "\n"); break;
            case kLinkToOurs:
                ASSERT_EQ(symlink(elsewhere.write(name + ".lock", ours).c_str(), temp.file(lock).c_str()), 0);
                break;
        }
        for (const std::string& file : row.files) {
            const std::string path = name + "/" + file;
            if (file.front() == '@')
                ASSERT_EQ(symlink(outside.c_str(), temp.file(name + "/" + file.substr(1)).c_str()), 0);
            else if (file.back() == '/')
                ASSERT_EQ(mkdir(temp.file(path).c_str(), 0700), 0);
            else
                temp.write(path, "the user's own " + file);
        }
        struct stat st {};
        ASSERT_EQ(stat(temp.file(name).c_str(), &st), 0);
        before.push_back({st.st_mtim, ListFolder(temp.file(name)), Contents(temp.file(lock))});
        if (row.removed) ++removable;
    }

    EXPECT_EQ(RemoveDeadRunFolders(temp.path() + "/"), removable);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        const std::string folder = temp.file(row.name);
        if (row.removed) {
            EXPECT_FALSE(Exists(folder));
            continue;
        }
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(ListFolder(folder), before[i].listing);
        EXPECT_EQ(st.st_mtim.tv_sec, before[i].modified.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, before[i].modified.tv_nsec) << "nothing made in it and taken away";
        EXPECT_EQ(Contents(folder + "/" + kRunFolderLock), before[i].lock);
        for (const std::string& file : row.files) {
            if (file.back() == '/' || file.front() == '@') continue;
            EXPECT_EQ(Contents(folder + "/" + file), "the user's own " + file);
        }
    }
    EXPECT_EQ(Contents(outside), "the user's own keep.txt");
}

// The names a start removes are the very names the utility gives its page
// files, and no others.
TEST(RunFolder, PageNamesAreTheOnesTheUtilityGives) {
    CUtilSettings settings;
    settings.tempFolder[0] = 0;
    for (int n : {0, 1, 9, 10, 99, 1000, 65535, INT_MAX}) {
        char name[64];
        ASSERT_EQ(settings.MakeTempPageName(name, sizeof name, n), 1);
        EXPECT_TRUE(IsRunFolderPageName(name)) << name;
    }
    for (const char* name : {"Doc.bmp", "Doc01.bmp", "Doc-1.bmp", "Doc+1.bmp", "Doc 1.bmp", "doc1.bmp", "Doc1.BMP",
                             "Doc1.bmp.part", "Doc1bmp", "Doc2147483648.bmp", "Doc99999999999.bmp", ".lock",
                             "notes.txt", ""})
        EXPECT_FALSE(IsRunFolderPageName(name)) << name;
}

// A start that cleans up while another run makes its folder: the folder it
// takes while still empty costs the run a new one, never its start.
TEST(RunFolder, AFolderTakenBeforeItsLockExistedIsMadeAgain) {
    qftest::TempFolder temp;
    const std::string base = temp.path() + "/";
    std::atomic<bool> making{true};
    std::thread cleaner([&] {
        while (making) RemoveDeadRunFolders(base);
    });
    int failed = 0;
    for (int round = 0; round < 2000; ++round) {
        CRunFolder run;
        if (!run.Make(base) || !Exists(run.Path() + "/" + kRunFolderLock)) ++failed;
    }
    making = false;
    cleaner.join();
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(ListFolder(temp.path()).empty());
}

// The settings' temporary folder is such a run folder, and preparing it
// clears what dead runs left in the same place.
TEST(RunFolder, PreparingTheTemporaryFolderClearsDeadRuns) {
    qftest::TempFolder temp;
    qftest::ScopedEnv tmpdir("TMPDIR", temp.path());
    LeaveRunFolder(temp, "batchscan-Killed");
    CUtilSettings settings;
    ASSERT_EQ(settings.PrepareTempFolder(), 1);
    const std::vector<std::string> left = ListFolder(temp.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(std::string(settings.tempFolder), temp.file(left[0]) + "/");
    settings.RemoveTempFolder();
    EXPECT_TRUE(ListFolder(temp.path()).empty());
}

}  // namespace
