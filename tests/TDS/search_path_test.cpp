/*
 * Checks adding a folder to a colon-separated search path and taking it out, running both
 * functions on each row of one table.
 */
#include <gtest/gtest.h>

#include "search_path.h"

namespace {

struct PathCase {
    const char* path;
    const char* folder;
    const char* withEntry;
    const char* withoutEntry;
};

TEST(SearchPath, EntriesAreComparedWhole) {
    // "/opt/qf/sub" and "/x/opt/qf" contain the folder's text but are other entries. Of a folder
    // listed twice, removal takes just the last. An empty entry stays: "/bin::/opt/qf" becomes
    // "/bin:".
    const PathCase cases[] = {
        {"/usr/bin:/bin", "/opt/qf", "/usr/bin:/bin:/opt/qf", "/usr/bin:/bin"},
        {"", "/opt/qf", "/opt/qf", ""},
        {"/opt/qf", "/opt/qf", "/opt/qf", ""},
        {"/usr/bin:/opt/qf:/bin", "/opt/qf", "/usr/bin:/opt/qf:/bin", "/usr/bin:/bin"},
        {"/opt/qf/sub:/bin", "/opt/qf", "/opt/qf/sub:/bin:/opt/qf", "/opt/qf/sub:/bin"},
        {"/x/opt/qf", "/opt/qf", "/x/opt/qf:/opt/qf", "/x/opt/qf"},
        {"/opt/qf:/bin:/opt/qf", "/opt/qf", "/opt/qf:/bin:/opt/qf", "/opt/qf:/bin"},
        {"/bin::/opt/qf", "/opt/qf", "/bin::/opt/qf", "/bin:"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(scands::PathWithEntry(c.path, c.folder), c.withEntry) << c.path;
        EXPECT_EQ(scands::PathWithoutEntry(c.path, c.folder), c.withoutEntry) << c.path;
    }
}

}  // namespace
