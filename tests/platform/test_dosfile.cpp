// Handles, reads, writes, opens and closes against real descriptors and files.
#include "dostest.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// The fixtures add only a suite name to TempDir. GoogleTest does not let TEST and TEST_F share a
// suite, so the file-based write test cannot join the plain DosWrite suite below.
class DosOpenTest : public TempDir {};
class DosWriteFileTest : public TempDir {};

}  // namespace

// ---------------------------------------------------------------- DosDupHandle

TEST(DosDupHandle, NewHandleIsAPrivateCopyOfTheSameFile)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 256), NO_ERROR);
    // NEW_HANDLE on entry asks for a fresh number; any other value names the handle to replace, as
    // the later tests do.
    HFILE copy = NEW_HANDLE;
    ASSERT_EQ(DosDupHandle(w, &copy), NO_ERROR);
    EXPECT_NE(copy, w);
    EXPECT_GE(copy, 3u);
    EXPECT_TRUE(IsPrivate(static_cast<int>(copy)));
    EXPECT_TRUE(SameFile(static_cast<int>(copy), static_cast<int>(w)));

    ULONG done = 0;
    ASSERT_EQ(DosWrite(copy, "via copy", 8, &done), NO_ERROR);
    EXPECT_EQ(DosClose(copy), NO_ERROR);
    // Both write ends must be closed before ReadAll, since a pipe reports end of file only when no
    // writer is left. The 8 bytes fit in the pipe, so the write above needs no reader yet.
    EXPECT_EQ(DosClose(w), NO_ERROR);
    EXPECT_EQ(ReadAll(r), "via copy");
    EXPECT_EQ(DosClose(r), NO_ERROR);
}

// The system hands out the lowest free descriptor, so with 0, 1 and 2 closed a plain dup would
// return 0, and the copy would pass for standard input. The child process keeps the closed handles
// away from the test runner.
TEST(DosDupHandle, NewHandleNeverLandsOnAClosedStandardHandle)
{
    EXPECT_EQ(InChild([] {
                  int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
                  close(0);
                  close(1);
                  close(2);
                  HFILE copy = NEW_HANDLE;
                  CHILD_EXPECT(DosDupHandle(static_cast<HFILE>(source), &copy) == NO_ERROR);
                  CHILD_EXPECT(copy >= 3);
                  CHILD_EXPECT(IsPrivate(static_cast<int>(copy)));
                  CHILD_EXPECT(!IsOpen(0) && !IsOpen(1) && !IsOpen(2));
                  return std::string();
              }),
              "");
}

// The round trip of a redirection: save standard output, put a pipe on it, then put the saved copy
// back. It runs in a child because it replaces handle 1.
TEST(DosDupHandle, OntoStandardOutputIsInheritableAndRestores)
{
    EXPECT_EQ(InChild([] {
                  int original = open("/dev/null", O_WRONLY);
                  dup2(original, 1);
                  HFILE saved = NEW_HANDLE, r = NEW_HANDLE, w = NEW_HANDLE, one = 1;
                  CHILD_EXPECT(DosDupHandle(1, &saved) == NO_ERROR);
                  CHILD_EXPECT(DosCreatePipe(&r, &w, 256) == NO_ERROR);
                  CHILD_EXPECT(DosDupHandle(w, &one) == NO_ERROR && one == 1);
                  CHILD_EXPECT(SameFile(1, static_cast<int>(w)));
                  // A program started now must still find its output open, so the copy on handle 1
                  // has to be inheritable although ordinary copies are private.
                  CHILD_EXPECT(!IsPrivate(1));
                  // one still holds 1, so this replaces the pipe on handle 1 instead of asking for
                  // a new number.
                  CHILD_EXPECT(DosDupHandle(saved, &one) == NO_ERROR);
                  CHILD_EXPECT(SameFile(1, original));
                  CHILD_EXPECT(!IsPrivate(1));
                  return std::string();
              }),
              "");
}

TEST(DosDupHandle, OntoAnotherHandleKeepsItPrivate)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE, r2 = NEW_HANDLE, w2 = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    ASSERT_EQ(DosCreatePipe(&r2, &w2, 0), NO_ERROR);
    // The number stays w2 but its meaning changes: it lets go of the second pipe and becomes
    // another write end of the first.
    HFILE target = w2;
    ASSERT_EQ(DosDupHandle(w, &target), NO_ERROR);
    EXPECT_EQ(target, w2);
    EXPECT_TRUE(SameFile(static_cast<int>(w2), static_cast<int>(w)));
    EXPECT_TRUE(IsPrivate(static_cast<int>(w2)));

    // Source and target are the same number here. Closing the target before copying would destroy
    // the source, so the handle must come through still open.
    HFILE same = w;
    EXPECT_EQ(DosDupHandle(w, &same), NO_ERROR);
    EXPECT_TRUE(IsOpen(static_cast<int>(w)));
    for (HFILE h : {r, w, r2, w2})
        DosClose(h);
}

TEST(DosDupHandle, BadHandlesFailAndLeaveTargetsAlone)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    // Opened and closed at once to get a plausible number that refers to nothing.
    int closed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(closed);
    const struct {
        const char *what;
        // The values cover different ways to be out of range: 0x80000000 does not fit a signed int
        // descriptor, while 0x7FFFFFF0 fits but lies above the descriptor limit.
        HFILE source;
        HFILE target;
    } cases[] = {
        {"unset source (a failed save of standard output)", NEW_HANDLE, NEW_HANDLE},
        {"unset source onto standard output", NEW_HANDLE, 1},
        {"closed source", static_cast<HFILE>(closed), NEW_HANDLE},
        {"closed source onto standard output", static_cast<HFILE>(closed), 1},
        {"source beyond any descriptor", 0x80000000u, NEW_HANDLE},
        {"target beyond the descriptor limit", w, 0x7FFFFFF0u},
        {"target beyond any descriptor", w, 0xFFFFFFFEu},
    };
    // Two cases aim at standard output. The same inode before and after the loop shows that no
    // failed call replaced or closed it.
    struct stat before;
    ASSERT_EQ(fstat(1, &before), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HFILE target = c.target;
        EXPECT_EQ(DosDupHandle(c.source, &target), ERROR_INVALID_HANDLE);
        EXPECT_EQ(target, c.target);
    }
    struct stat after;
    ASSERT_EQ(fstat(1, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(DosDupHandle(w, nullptr), ERROR_INVALID_PARAMETER);
    DosClose(r);
    DosClose(w);
}

// ------------------------------------------------------------ DosRead/DosWrite

TEST(DosWrite, WritesEverythingThroughPartialWritesAndSignals)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 256), NO_ERROR);
    // 8 << 20 is 8388608 bytes, far more than the pipe holds, so the write can finish only while
    // the reader drains it.
    const std::string data = Pattern(8 << 20);
    std::string received;
    std::thread reader;
    ULONG done = 0;
    APIRET rc;
    {
        // The inner block confines the timer to the write; it is gone before the handles are
        // closed and the reader is joined. The thread object is declared outside so that it
        // outlives the block.
        InterruptTimer interrupts;
        reader = std::thread([&] {
            // The reader opts out because the interruptions are meant for the thread inside
            // DosWrite.
            InterruptTimer::IgnoreInThisThread();
            // Small, slow reads: the writer blocks with a full pipe again and again.
            char buf[3000];
            ULONG got = 0;
            while (DosRead(r, buf, sizeof buf, &got) == NO_ERROR && got > 0) {
                received.append(buf, got);
                // Yields now and then to vary the timing. With full reads of 3000 bytes this is
                // every eighth one: 8 * 3000 = 24000 = 375 * 64.
                if (received.size() % 64 == 0)
                    std::this_thread::yield();
            }
        });
        rc = DosWrite(w, data.data(), static_cast<ULONG>(data.size()), &done);
    }
    // Must come before the join: the reader leaves its loop only at end of file, which needs the
    // last write end closed. After the join, received can be read without a lock.
    DosClose(w);
    reader.join();
    DosClose(r);
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(done, data.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of data.
    EXPECT_TRUE(received == data) << "received " << received.size() << " bytes";
}

TEST(DosRead, EndOfFileAndBadHandles)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    char buf[8];
    // 99 is a stale value: finding 0 afterwards proves that the count is set even when the call
    // fails.
    ULONG got = 99;
    EXPECT_EQ(DosRead(w, buf, sizeof buf, &got), ERROR_INVALID_HANDLE) << "read from a write end";
    EXPECT_EQ(got, 0u);
    DosClose(w);
    got = 99;
    // End of file is no error: the call succeeds with a count of 0, which is what ends the
    // reader's loop in the test above.
    EXPECT_EQ(DosRead(r, buf, sizeof buf, &got), NO_ERROR);
    EXPECT_EQ(got, 0u);
    DosClose(r);

    // r is closed by now, so it stands for a handle that was once valid.
    for (HFILE bad : {r, NEW_HANDLE, 0x80000000u}) {
        got = 99;
        EXPECT_EQ(DosRead(bad, buf, sizeof buf, &got), ERROR_INVALID_HANDLE) << bad;
        EXPECT_EQ(got, 0u);
    }
    // The arguments must be refused before anything is read; a call that went ahead on handle 0
    // could wait for input.
    EXPECT_EQ(DosRead(0, buf, sizeof buf, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosRead(0, nullptr, 8, &got), ERROR_INVALID_PARAMETER);
}

TEST(DosWrite, FailuresReportWhatWasWritten)
{
    const std::string data = Pattern(25000);
    ULONG done = 99;

    // /dev/full takes nothing: every write fails for lack of space.
    HFILE full = NEW_HANDLE;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("/dev/full", &full, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_WRITEONLY, nullptr),
              NO_ERROR);
    EXPECT_EQ(DosWrite(full, data.data(), 100, &done), ERROR_DISK_FULL);
    EXPECT_EQ(done, 0u);
    DosClose(full);

    // A reader that went away: an error, not the end of the process.
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    DosClose(r);
    done = 99;
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The
    // caller must get an error code instead.
    EXPECT_EQ(DosWrite(w, data.data(), 100, &done), ERROR_BROKEN_PIPE);
    EXPECT_EQ(done, 0u);
    // A signal held back during the write could still strike later, once unblocked, so none may be
    // left pending.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    DosClose(w);

    done = 99;
    EXPECT_EQ(DosWrite(w, data.data(), 100, &done), ERROR_INVALID_HANDLE);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(DosWrite(1, data.data(), 1, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosWrite(1, nullptr, 1, &done), ERROR_INVALID_PARAMETER);
}

TEST_F(DosWriteFileTest, WriteStoppedPartWayReportsTheBytesThatLanded)
{
    const std::string path = Path("limited");
    // A child takes the limit and the ignored signal with it when it ends; an unprivileged process
    // could not raise the hard limit again.
    EXPECT_EQ(InChild([&] {
                  // A file size limit stops the write after 10000 bytes, as a full disk would.
                  signal(SIGXFSZ, SIG_IGN);
                  // Soft and hard limit in bytes. Of the 25000 bytes the first 10000 fit; going on
                  // from there fails, and SIGXFSZ, ignored above, would otherwise end the child.
                  rlimit limit = {10000, 10000};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  const std::string data = Pattern(25000);
                  HFILE f = NEW_HANDLE;
                  ULONG action = 0, done = 0;
                  CHILD_EXPECT(DosOpen(path.c_str(), &f, &action, 0, FILE_NORMAL, SAVE_FLAGS,
                                       SAVE_MODE, nullptr) == NO_ERROR);
                  APIRET rc = DosWrite(f, data.data(), static_cast<ULONG>(data.size()), &done);
                  CHILD_EXPECT(rc != NO_ERROR);
                  // An error and a count together: the caller learns that the write failed and
                  // also how much of it is in the file.
                  CHILD_EXPECT(done == 10000);
                  DosClose(f);
                  return std::string();
              }),
              "");
    // The size on disk must agree with the count the child was given.
    EXPECT_EQ(fs::file_size(path), 10000u);
}

// -------------------------------------------------------------------- DosClose

TEST(DosClose, ClosesOnceThenRefuses)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    EXPECT_EQ(DosClose(w), NO_ERROR);
    EXPECT_FALSE(IsOpen(static_cast<int>(w)));
    // Nothing is opened in between, so the number w still refers to nothing and the second close
    // cannot hit another file.
    for (HFILE bad : {w, NEW_HANDLE, 0x80000000u})
        EXPECT_EQ(DosClose(bad), ERROR_INVALID_HANDLE) << bad;
    EXPECT_EQ(DosClose(r), NO_ERROR);
}

// --------------------------------------------------------------------- DosOpen

TEST_F(DosOpenTest, OpenActionsFollowTheFlags)
{
    // 13 bytes long, the size the table expects wherever an existing file must be left as it was.
    const std::string old = "old contents\n";
    const ULONG RO = OPEN_ACCESS_READONLY, RW = OPEN_ACCESS_READWRITE;
    const struct {
        const char *what;
        bool exists;
        // As the rows show, the low digit decides about an existing file (0 fail, 1 open, 2
        // replace) and the high digit about a missing one (0 fail, 1 create). So 0x11 opens or
        // creates, while 0x13 has an unknown low digit and is refused.
        ULONG flags;
        ULONG mode;
        APIRET rc;
        ULONG action;
        long sizeAfter;  // -1: the file must not exist afterwards
    } cases[] = {
        {"save, new file", false, SAVE_FLAGS, SAVE_MODE, NO_ERROR, FILE_CREATED, 0},
        {"save, existing file", true, SAVE_FLAGS, SAVE_MODE, NO_ERROR, FILE_TRUNCATED, 0},
        {"create or open, new", false, 0x11, RW, NO_ERROR, FILE_CREATED, 0},
        {"create or open, existing", true, 0x11, RW, NO_ERROR, FILE_EXISTED, 13},
        {"open only, new", false, 0x01, RO, ERROR_FILE_NOT_FOUND, 0, -1},
        {"open only, existing", true, 0x01, RO, NO_ERROR, FILE_EXISTED, 13},
        {"create only, new", false, 0x10, SAVE_MODE, NO_ERROR, FILE_CREATED, 0},
        {"create only, existing", true, 0x10, SAVE_MODE, ERROR_FILE_EXISTS, 0, 13},
        {"replace only, new", false, 0x02, RW, ERROR_FILE_NOT_FOUND, 0, -1},
        {"replace only, existing", true, 0x02, RW, NO_ERROR, FILE_TRUNCATED, 0},
        {"fail either way", true, 0x00, RW, ERROR_INVALID_PARAMETER, 0, 13},
        {"replace without write access", true, SAVE_FLAGS, RO, ERROR_INVALID_PARAMETER, 0, 13},
        {"unknown access", true, 0x11, 0x3, ERROR_INVALID_PARAMETER, 0, 13},
        {"unknown action", false, 0x13, RW, ERROR_INVALID_PARAMETER, 0, -1},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file name, so no case sees what an earlier one left.
        const std::string index = std::to_string(n++);
        const std::string path = Path("f" + index);
        // WriteFile wants a name relative to the temporary folder, so the folder and the slash
        // after it are cut off.
        if (c.exists)
            WriteFile(path.substr(dir_.size() + 1), old);
        HFILE h = NEW_HANDLE;
        ULONG action = 99;
        EXPECT_EQ(DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, c.flags, c.mode, nullptr),
                  c.rc);
        // On failure the action must be 0, not the 99 from above.
        EXPECT_EQ(action, c.action);
        if (c.rc == NO_ERROR) {
            EXPECT_GE(h, 3u);
            EXPECT_TRUE(IsPrivate(static_cast<int>(h)));
            EXPECT_EQ(DosClose(h), NO_ERROR);
        } else {
            // A failed open leaves the handle unset, so a caller cannot mistake it for an open
            // file.
            EXPECT_EQ(h, NEW_HANDLE);
        }
        // A refused open must leave no trace: a missing file stays missing, and an existing one
        // keeps its 13 bytes, even where the flags asked for replacement.
        if (c.sizeAfter < 0)
            EXPECT_FALSE(fs::exists(path));
        else
            EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(c.sizeAfter));
    }
}

TEST_F(DosOpenTest, SavedFileReadsBackAndReplacesTheOldOne)
{
    const std::string path = Path("report.txt");
    // Much longer than the 25 bytes written next, so any tail of the old file left behind would
    // show when it is read back.
    WriteFile("report.txt", Pattern(50000));
    const std::string text = "first line\r\nsecond line\r\n";
    HFILE h = NEW_HANDLE;
    ULONG action = 0, done = 0;
    ASSERT_EQ(DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, SAVE_FLAGS, SAVE_MODE, nullptr),
              NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_EQ(DosWrite(h, text.data(), static_cast<ULONG>(text.size()), &done), NO_ERROR);
    EXPECT_EQ(done, text.size());
    EXPECT_EQ(DosClose(h), NO_ERROR);

    ASSERT_EQ(DosOpen(path.c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY, nullptr),
              NO_ERROR);
    EXPECT_EQ(ReadAll(h), text);
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

TEST_F(DosOpenTest, NewFilesTakeModeFromUmaskAttributeAndSize)
{
    // The mask takes bits away from the mode asked for: 0666 without 027 is 0640, and a read-only
    // 0444 becomes 0440. It belongs to the whole process, so it is put back at the end.
    mode_t savedMask = umask(027);
    const struct {
        const char *name;
        ULONG attribute;
        ULONG size;
        mode_t mode;
    } cases[] = {
        {"normal", FILE_NORMAL, 0, 0640},
        {"readonly", FILE_READONLY, 0, 0440},
        {"sized", FILE_NORMAL, 4096, 0640},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HFILE h = NEW_HANDLE;
        ULONG action = 0, done = 0;
        ASSERT_EQ(DosOpen(Path(c.name).c_str(), &h, &action, c.size, c.attribute, SAVE_FLAGS,
                          SAVE_MODE, nullptr),
                  NO_ERROR);
        EXPECT_EQ(action, FILE_CREATED);
        // A read-only attribute binds later openers, not the one that created the file.
        EXPECT_EQ(DosWrite(h, "abc", 3, &done), NO_ERROR);
        EXPECT_EQ(DosClose(h), NO_ERROR);
        struct stat st;
        ASSERT_EQ(stat(Path(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // The initial size sets the length at creation and the 3 bytes overwrite its start:
        // max(4096, 3) stays 4096, while a size of 0 grows to 3.
        EXPECT_EQ(static_cast<ULONG>(st.st_size), std::max<ULONG>(c.size, 3));
    }
    umask(savedMask);
}

TEST_F(DosOpenTest, OpenFailuresNameTheCause)
{
    WriteFile("plain", "x");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    const struct {
        const char *what;
        // Owned strings, because Path returns temporaries that would be gone before the loop runs.
        std::string path;
        ULONG flags;
        ULONG mode;
        APIRET rc;
    } cases[] = {
        {"directory for writing", Path("dir"), SAVE_FLAGS, SAVE_MODE, ERROR_ACCESS_DENIED},
        {"directory for reading", Path("dir"), 0x01, OPEN_ACCESS_READONLY, ERROR_ACCESS_DENIED},
        {"under a plain file", Path("plain/x"), SAVE_FLAGS, SAVE_MODE, ERROR_PATH_NOT_FOUND},
        {"in a missing directory", Path("missing/x"), SAVE_FLAGS, SAVE_MODE, ERROR_PATH_NOT_FOUND},
        {"name too long", Path(std::string(300, 'n')), SAVE_FLAGS, SAVE_MODE,
         ERROR_FILENAME_EXCED_RANGE},
        {"empty name", "", 0x01, OPEN_ACCESS_READONLY, ERROR_FILE_NOT_FOUND},
        // Read-only even for root: the kernel has no writer for this attribute.
        {"read-only kernel attribute", "/sys/kernel/uevent_seqnum", 0x01, OPEN_ACCESS_WRITEONLY,
         ERROR_ACCESS_DENIED},
        // Only where permissions bind: root passes them.
        {"read-only file", Path("readonly"), 0x01, OPEN_ACCESS_WRITEONLY, ERROR_ACCESS_DENIED},
    };
    // The table only names this file; it has to exist, with write permission removed, before the
    // loop opens it.
    WriteFile("readonly", "x");
    chmod(Path("readonly").c_str(), 0444);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Some systems, such as containers, may lack this attribute; the case is then skipped.
        if (c.path.starts_with("/sys/") && access(c.path.c_str(), F_OK) != 0)
            continue;
        if (c.path == Path("readonly") && geteuid() == 0)
            continue;
        HFILE h = NEW_HANDLE;
        ULONG action = 99;
        EXPECT_EQ(DosOpen(c.path.c_str(), &h, &action, 0, FILE_NORMAL, c.flags, c.mode, nullptr),
                  c.rc);
        EXPECT_EQ(h, NEW_HANDLE);
        // The action is reset to 0 for each cause, so a caller never reads a stale result.
        EXPECT_EQ(action, 0u);
    }
    HFILE h = NEW_HANDLE;
    ULONG action = 0;
    // Each pointer is required; the calls differ in which one is null.
    EXPECT_EQ(DosOpen(nullptr, &h, &action, 0, 0, 0x01, 0, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosOpen(Path("plain").c_str(), nullptr, &action, 0, 0, 0x01, 0, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosOpen(Path("plain").c_str(), &h, nullptr, 0, 0, 0x01, 0, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(DosOpenTest, FifoWithoutWriterDoesNotBlock)
{
    // A plain open of a FIFO for reading waits until a writer appears. None ever does here, so a
    // blocking open would hang the test.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    HFILE h = NEW_HANDLE;
    ULONG action = 0, got = 99;
    ASSERT_EQ(DosOpen(Path("fifo").c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_READONLY, nullptr),
              NO_ERROR);
    char buf[4];
    // With no writer the read reports end of file, a success with 0 bytes, as on a pipe whose
    // write end is closed.
    EXPECT_EQ(DosRead(h, buf, sizeof buf, &got), NO_ERROR);
    EXPECT_EQ(got, 0u);
    DosClose(h);
}
