// Folders: the program's state folder, making and removing folders and
// files, and finding files by a pattern.
#include "dostest.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Folders = TempDir;

// Runs a search to its end and returns the matches in the order they came. Each step must deliver
// one entry, the end must set the count to 0, and the handle must close once and be refused the
// second time. If the first call fails, the result is empty, nothing is closed, and firstRc tells
// the caller why.
std::vector<std::string> Find(const std::string &pattern, APIRET *firstRc = nullptr)
{
    std::vector<std::string> found;
    HDIR search = HDIR_CREATE;
    FILEFINDBUF3 buffer;
    ULONG count = 0;
    APIRET rc = DosFindFirst(pattern.c_str(), &search, FILE_NORMAL, &buffer, sizeof buffer, &count,
                             FIL_STANDARD);
    if (firstRc)
        *firstRc = rc;
    if (rc != NO_ERROR)
        return found;
    do {
        EXPECT_EQ(count, 1u);
        found.push_back(buffer.achName + std::string(buffer.attrFile & FILE_DIRECTORY ? "/" : ""));
    } while (DosFindNext(search, &buffer, sizeof buffer, &count) == NO_ERROR);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosFindClose(search), NO_ERROR);
    EXPECT_EQ(DosFindClose(search), ERROR_INVALID_HANDLE);
    return found;
}

TEST_F(Folders, PatternsFindWholePathsInNameOrderAnywhereInThePath)
{
    for (const char *folder : {"a", "b", "b/sub", "c"})
        ASSERT_EQ(DosCreateDir(Path(folder).c_str(), nullptr), NO_ERROR) << folder;
    EXPECT_EQ(DosCreateDir(Path("a").c_str(), nullptr), ERROR_ACCESS_DENIED) << "taken";
    for (const char *file : {"a/x.conf", "a/y.conf", "b/x.conf", "b/z.txt", "c/[x].conf"})
        WriteFile(file, "Host h\n");
    // clang-format off
    const struct {
        // Relative to the temporary folder, like the names. In c/[[]x].conf the set [[] stands for
        // one literal bracket, so the file [x].conf is found; unescaped, [x] would match only the
        // letter x.
        const char *pattern;
        std::vector<std::string> found;
    } cases[] = {
        {"*/x.conf", {"a/x.conf", "b/x.conf"}},
        {"a/?.conf", {"a/x.conf", "a/y.conf"}},
        {"b/*", {"b/sub/", "b/x.conf", "b/z.txt"}},
        {"c/[[]x].conf", {"c/[x].conf"}},
        {"a/x.conf", {"a/x.conf"}},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Vectors compare element by element, so a wrong order fails as well as a wrong name.
        std::vector<std::string> expected;
        for (const std::string &name : c.found)
            expected.push_back(Path(name));
        EXPECT_EQ(Find(Path(c.pattern)), expected) << c.pattern;
    }
    APIRET rc = NO_ERROR;
    EXPECT_TRUE(Find(Path("*/none.conf"), &rc).empty());
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    EXPECT_EQ(DosFindNext(12345, nullptr, 0, nullptr), ERROR_INVALID_HANDLE);

    EXPECT_EQ(DosDelete(Path("a/x.conf").c_str()), NO_ERROR);
    EXPECT_EQ(DosDelete(Path("a/x.conf").c_str()), ERROR_FILE_NOT_FOUND);
    // a/y.conf is still there, so the folder can go only after the next deletion.
    EXPECT_EQ(DosDeleteDir(Path("a").c_str()), ERROR_ACCESS_DENIED) << "not empty";
    EXPECT_EQ(DosDelete(Path("a/y.conf").c_str()), NO_ERROR);
    EXPECT_EQ(DosDeleteDir(Path("a").c_str()), NO_ERROR);
}

TEST_F(Folders, TheStateFolderIsMadeWithEachFolderOnTheWayForTheUserAlone)
{
    const char *old = getenv("XDG_STATE_HOME");
    // Copied because setenv may invalidate the pointer; old itself then only tells whether the
    // variable was set.
    const std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", Path("deep/state").c_str(), 1);
    char path[CCHMAXPATH];
    ASSERT_EQ(DosQueryStateDir("gantrel", path, sizeof path), NO_ERROR);
    EXPECT_EQ(path, Path("deep/state/gantrel"));
    struct stat st;
    for (const char *folder : {"deep", "deep/state", "deep/state/gantrel"}) {
        ASSERT_EQ(stat(Path(folder).c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        // 077 covers the group's and others' bits: 0700 passes, 0750 leaves 050 and fails.
        EXPECT_EQ(st.st_mode & 077, 0u) << folder;
    }
    EXPECT_EQ(DosQueryStateDir("gantrel", path, sizeof path), NO_ERROR) << "once more";
    EXPECT_EQ(DosQueryStateDir("gantrel", path, 8), ERROR_FILENAME_EXCED_RANGE);
    WriteFile("file", "");
    setenv("XDG_STATE_HOME", Path("file").c_str(), 1);
    EXPECT_NE(DosQueryStateDir("gantrel", path, sizeof path), NO_ERROR) << "under a file";
    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

}  // namespace
