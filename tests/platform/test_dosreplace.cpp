// Safe replacement: the old file stays until the commit, links are followed,
// devices and read-only folders are written in place, failures keep the old file.
#include "dostest.h"

#include <algorithm>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// Opening with REPLACE_MODE sends the written text to a new file beside the old one; DosCommitFile
// puts it in the old one's place, and DosClose without a commit discards it. The fixture's Write
// opens and writes but leaves the handle open, so each test chooses between commit and close, then
// looks at the outcome by path through Contents, Names and Mode. Devices, and files in folders
// that take no new entry, are written directly instead. Cases that hinge on permissions or process
// limits run in a forked child, which keeps the changed user and limits out of the test process.
constexpr ULONG REPLACE_MODE = SAVE_MODE | OPEN_FLAGS_REPLACE_SAFELY;
// Serves as both user id and group id when a test gives up root.
constexpr uid_t NOBODY = 65534;

// Tests compare the full listing of dir_, so a temporary file left behind shows up as an extra
// name.
class SafeReplaceTest : public TempDir {
protected:
    // The names in a folder, sorted.
    std::vector<std::string> Names(const std::string &folder) const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, and the tests compare whole vectors.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Opens the path afresh without the replace flag, so it sees what any other reader would see
    // while a replacement is still pending. A failed open gives a marker text, which then shows up
    // in the failed comparison.
    std::string Contents(const std::string &path) const
    {
        HFILE h = NEW_HANDLE;
        ULONG action = 0;
        if (DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY, nullptr) != NO_ERROR)
            return "<cannot open>";
        std::string all = ReadAll(h);
        DosClose(h);
        return all;
    }
    // Follows links and drops the file type bits; 0 stands for a path that cannot be examined.
    mode_t Mode(const std::string &path) const
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // Opens name for a safe replace and writes text; the handle stays open.
    APIRET Write(const std::string &name, const std::string &text, HFILE *h, ULONG *action)
    {
        ULONG done = 0;
        APIRET rc =
            DosOpen(name.c_str(), h, action, 0, FILE_NORMAL, SAVE_FLAGS, REPLACE_MODE, nullptr);
        if (rc != NO_ERROR)
            return rc;
        // When the write fails, *h is still open and the caller has to close it; when the open
        // fails there is nothing to close.
        return DosWrite(*h, text.data(), static_cast<ULONG>(text.size()), &done);
    }
    // Runs check in a forked child as an ordinary user: permissions bind there
    // even when the tests run as root. The folder is handed to that user.
    std::string AsOrdinaryUser(const std::function<std::string()> &check)
    {
        // Ownership changes here, before the fork, while the process is still root. lchown acts on
        // links themselves rather than on the files they name.
        if (geteuid() == 0) {
            for (const auto &entry : fs::recursive_directory_iterator(dir_))
                lchown(entry.path().c_str(), NOBODY, NOBODY);
            lchown(dir_.c_str(), NOBODY, NOBODY);
        }
        return InChild([&] {
            // The group goes first: once setuid has given up root, setgid would no longer be
            // allowed.
            if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
                return std::string("cannot become an ordinary user");
            return check();
        });
    }
};

TEST_F(SafeReplaceTest, TheOldFileStaysUntilTheCommitThenTheNewOneTakesItsPlace)
{
    const std::string path = Path("report.txt");
    WriteFile("report.txt", Pattern(11500));
    chmod(path.c_str(), 0640);
    if (geteuid() == 0)
        chown(path.c_str(), NOBODY, NOBODY);
    // Under this mask a file created with 0666 would get 0644, so the 0640 expected below can only
    // come from the old file.
    mode_t savedMask = umask(022);
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(Write(path, "new text\r\n", &h, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_TRUE(IsPrivate(static_cast<int>(h)));
    EXPECT_EQ(Contents(path), Pattern(11500)) << "written, not yet committed";
    EXPECT_EQ(Names(dir_).size(), 2u) << "the new file lies beside the old one";
    EXPECT_EQ(DosCommitFile(h), NO_ERROR);
    EXPECT_EQ(Contents(path), "new text\r\n");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"report.txt"});
    EXPECT_EQ(Mode(path), 0640u) << "the old file's permission bits, not the umask's";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, NOBODY) << "and its owner, where the process may give it";
    }
    EXPECT_EQ(DosClose(h), NO_ERROR);
    // The close after a commit must not undo the replacement.
    EXPECT_EQ(Contents(path), "new text\r\n");
    umask(savedMask);
}

TEST_F(SafeReplaceTest, ClosedWithoutACommitNothingChanges)
{
    WriteFile("old.txt", "old contents\n");
    const struct {
        const char *what;
        std::string name;
        std::vector<std::string> after;
    } cases[] = {
        {"an existing file", Path("old.txt"), {"old.txt"}},
        {"a new file", Path("new.txt"), {"old.txt"}},
    };
    // Both cases end with the same listing: the existing file is untouched, and the new name never
    // appears.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HFILE h = NEW_HANDLE;
        ULONG action = 0;
        ASSERT_EQ(Write(c.name, Pattern(30000), &h, &action), NO_ERROR);
        EXPECT_EQ(DosClose(h), NO_ERROR);
        EXPECT_EQ(Names(dir_), c.after);
        EXPECT_EQ(Contents(Path("old.txt")), "old contents\n");
    }
    // A handle reused by DosDupHandle is closed too: its new file goes.
    HFILE h = NEW_HANDLE, other = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(Write(Path("old.txt"), "lost", &h, &action), NO_ERROR);
    // Duplicating handle 0 gives an unrelated open handle to place over h. That closes what h
    // held, so its uncommitted file must vanish just as with DosClose.
    ASSERT_EQ(DosDupHandle(0, &other), NO_ERROR);
    ASSERT_EQ(DosDupHandle(other, &h), NO_ERROR);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"old.txt"});
    DosClose(h);
    DosClose(other);
}

TEST_F(SafeReplaceTest, NewFilesTakeTheUmask)
{
    // With no old file to copy bits from, 0666 less the mask 027 gives the 0640 expected below.
    mode_t savedMask = umask(027);
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(Write(Path("new.txt"), "abc", &h, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_CREATED);
    // The name must not exist before the commit, even though the text has been written.
    EXPECT_FALSE(fs::exists(Path("new.txt")));
    EXPECT_EQ(DosCommitFile(h), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(Contents(Path("new.txt")), "abc");
    EXPECT_EQ(Mode(Path("new.txt")), 0640u);
    umask(savedMask);
}

TEST_F(SafeReplaceTest, ALinkIsFollowedAndStays)
{
    ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
    WriteFile("real/report.txt", "old\n");
    // A relative target is resolved against the folder holding the link, not the process's current
    // folder.
    ASSERT_EQ(symlink("real/report.txt", Path("relative").c_str()), 0);
    ASSERT_EQ(symlink(Path("relative").c_str(), Path("absolute").c_str()), 0);
    ASSERT_EQ(symlink("real/missing.txt", Path("dangling").c_str()), 0);
    const struct {
        const char *link;
        const char *target;
    } cases[] = {
        {"relative", "real/report.txt"},
        {"absolute", "real/report.txt"},  // a link to a link
        {"dangling", "real/missing.txt"},  // the file it names is made
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        // The text names the link, so a result left by the previous case, which shares the same
        // target, cannot pass for this one.
        const std::string text = std::string("through ") + c.link + "\n";
        HFILE h = NEW_HANDLE;
        ULONG action = 0;
        ASSERT_EQ(Write(Path(c.link), text, &h, &action), NO_ERROR);
        EXPECT_EQ(DosCommitFile(h), NO_ERROR);
        EXPECT_EQ(DosClose(h), NO_ERROR);
        EXPECT_TRUE(fs::is_symlink(Path(c.link)));
        EXPECT_EQ(Contents(Path(c.target)), text);
    }
    // Checks both folders: the links are all still there, and no temporary file remains beside the
    // links or beside their targets.
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"absolute", "dangling", "real", "relative"}));
    EXPECT_EQ(Names(Path("real")), (std::vector<std::string>{"missing.txt", "report.txt"}));
}

// A device cannot be replaced by a file, and its folder must not get one.
TEST_F(SafeReplaceTest, ADeviceIsWrittenInPlace)
{
    const auto before = Names("/dev");
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(Write("/dev/null", "gone\n", &h, &action), NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_EQ(DosCommitFile(h), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(Names("/dev"), before);
    // Linux fails each write to /dev/full with "no space left". The open itself succeeds, so the
    // handle has to be closed even though Write reports an error.
    EXPECT_EQ(Write("/dev/full", "full\n", &h, &action), ERROR_DISK_FULL);
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

// A folder that takes no new file: the file itself is written in place, as
// nothing else can be done; a new file cannot be made at all.
TEST_F(SafeReplaceTest, AReadOnlyFolderWithAWritableFile)
{
    WriteFile("report.txt", Pattern(11500));
    // Without write permission on the folder no entry can be added or renamed, while the file's
    // own permissions still let its owner write it.
    chmod(dir_.c_str(), 0555);
    EXPECT_EQ(AsOrdinaryUser([&] {
                  HFILE h = NEW_HANDLE;
                  ULONG action = 0;
                  CHILD_EXPECT(Write(Path("report.txt"), "in place\n", &h, &action) == NO_ERROR);
                  CHILD_EXPECT(action == FILE_TRUNCATED);
                  CHILD_EXPECT(DosCommitFile(h) == NO_ERROR);
                  CHILD_EXPECT(DosClose(h) == NO_ERROR);
                  CHILD_EXPECT(Write(Path("new.txt"), "x", &h, &action) == ERROR_ACCESS_DENIED);
                  return std::string();
              }),
              "");
    // Gives the folder its write permission back, since an ordinary user could not remove its
    // entries without it.
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(Contents(Path("report.txt")), "in place\n");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"report.txt"});
}

// Replacing a file that may not be written would go round its permissions.
TEST_F(SafeReplaceTest, AReadOnlyFileIsNotReplaced)
{
    WriteFile("report.txt", "kept\n");
    // The folder stays writable, so the system itself would allow a rename over this file; the
    // refusal has to come from the file's own permissions.
    chmod(Path("report.txt").c_str(), 0444);
    EXPECT_EQ(AsOrdinaryUser([&] {
                  HFILE h = NEW_HANDLE;
                  ULONG action = 0;
                  CHILD_EXPECT(Write(Path("report.txt"), "new\n", &h, &action) ==
                               ERROR_ACCESS_DENIED);
                  return std::string();
              }),
              "");
    EXPECT_EQ(Contents(Path("report.txt")), "kept\n");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"report.txt"});
}

// A file size limit stops the write part-way. Its signal, SIGXFSZ, would end
// the process by default; the write reports the failure instead, as a file
// too large, so the user can be told why.
TEST_F(SafeReplaceTest, AWriteStoppedPartWayLeavesTheOldFile)
{
    WriteFile("report.txt", Pattern(11500));
    EXPECT_EQ(InChild([&] {
                  // The limit of 4096 bytes lies below the 20000 to be written, so the write can
                  // begin but cannot finish. It is set in the child only.
                  rlimit limit = {4096, 4096};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  HFILE h = NEW_HANDLE;
                  ULONG action = 0;
                  CHILD_EXPECT(Write(Path("report.txt"), Pattern(20000), &h, &action) ==
                               ERROR_FILE_TOO_LARGE);
                  CHILD_EXPECT(DosClose(h) == NO_ERROR);
                  // A signal that was merely blocked would still be pending here and would strike
                  // once unblocked, so it must have been consumed as well.
                  sigset_t pending;
                  sigpending(&pending);
                  CHILD_EXPECT(!sigismember(&pending, SIGXFSZ));
                  return std::string();
              }),
              "");
    EXPECT_EQ(Contents(Path("report.txt")), Pattern(11500));
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"report.txt"});
}

TEST_F(SafeReplaceTest, OnlyWithReplaceAndOnlyOnGoodHandles)
{
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    // No file named x exists, so an open that went ahead could have created one; the empty listing
    // below shows that it did not.
    EXPECT_EQ(DosOpen(Path("x").c_str(), &h, &action, 0, FILE_NORMAL, 0x11, REPLACE_MODE, nullptr),
              ERROR_INVALID_PARAMETER);
    // With 0x02 a missing file is an error and is not created.
    EXPECT_EQ(DosOpen(Path("x").c_str(), &h, &action, 0, FILE_NORMAL, 0x02, REPLACE_MODE, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosOpen(dir_.c_str(), &h, &action, 0, FILE_NORMAL, SAVE_FLAGS, REPLACE_MODE, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(DosOpen(Path("missing/x").c_str(), &h, &action, 0, FILE_NORMAL, SAVE_FLAGS,
                      REPLACE_MODE, nullptr),
              ERROR_PATH_NOT_FOUND);
    // Covers all four refused opens above: none may leave a file behind.
    EXPECT_TRUE(Names(dir_).empty());
    EXPECT_EQ(DosCommitFile(NEW_HANDLE), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCommitFile(0x7FFFFF00), ERROR_INVALID_HANDLE);
}

}  // namespace
