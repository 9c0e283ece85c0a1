// Pipes: their ends, reads served from what one read took in, and reads that
// wait through signals.
#include "dostest.h"

#include <atomic>
#include <string>
#include <thread>

// These tests check the handles DosCreatePipe gives out and how DosRead takes data from them.
// Bytes go in through the write end with DosWrite and come out through DosRead or ReadAll, and the
// write end is closed before ReadAll because a pipe has no end of file while a writer remains.
// Handles double as file descriptor numbers, so reuse of a number matters as much as the data.
// Closed standard handles are tried in a child, and the last test lets a read wait while signals
// arrive.
TEST(DosCreatePipe, EndsArePrivateCarryDataAndDoNotShrink)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 256), NO_ERROR);
    EXPECT_GE(r, 3u);
    EXPECT_GE(w, 3u);
    EXPECT_TRUE(IsPrivate(static_cast<int>(r)));
    EXPECT_TRUE(IsPrivate(static_cast<int>(w)));
    int plain[2];
    ASSERT_EQ(pipe(plain), 0);
    EXPECT_GE(fcntl(static_cast<int>(w), F_GETPIPE_SZ), fcntl(plain[1], F_GETPIPE_SZ));
    close(plain[0]);
    close(plain[1]);

    const std::string data = Pattern(1000);
    ULONG done = 0;
    ASSERT_EQ(DosWrite(w, data.data(), static_cast<ULONG>(data.size()), &done), NO_ERROR);
    DosClose(w);
    EXPECT_EQ(ReadAll(r), data);
    DosClose(r);

    EXPECT_EQ(DosCreatePipe(nullptr, &w, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreatePipe(&r, nullptr, 0), ERROR_INVALID_PARAMETER);
}

// Small reads of a pipe are served from what one read took in; nothing of it
// may outlive the handle or show up on another pipe that reuses its number.
TEST(DosRead, SmallReadsOfAPipeKeepOrderAndNothingOutlivesTheHandle)
{
    // The pipe gets 5000 bytes but the loop takes at most 10 * 7 = 70, so at least 4930 remain
    // unread when both ends close. Those are the bytes that must not turn up later.
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 256), NO_ERROR);
    const std::string data = Pattern(5000);
    ULONG done = 0;
    ASSERT_EQ(DosWrite(w, data.data(), static_cast<ULONG>(data.size()), &done), NO_ERROR);
    std::string got;
    char piece[7];
    ULONG n = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(DosRead(r, piece, sizeof piece, &n), NO_ERROR);
        ASSERT_GT(n, 0u);
        got.append(piece, n);
    }
    // Compares by the length received, since a read may return fewer than 7 bytes.
    EXPECT_EQ(got, data.substr(0, got.size()));
    DosClose(w);
    DosClose(r);  // with most of the data still unread

    HFILE r2 = NEW_HANDLE, w2 = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r2, &w2, 256), NO_ERROR);
    // Without the same number coming back, the check for "new" below would say nothing about
    // leftovers from the old handle.
    EXPECT_EQ(r2, r) << "the lowest free number comes back";
    ASSERT_EQ(DosWrite(w2, "new", 3, &done), NO_ERROR);
    DosClose(w2);
    EXPECT_EQ(ReadAll(r2), "new");

    // A handle duplicated onto the read end now reads its own file.
    HFILE r3 = NEW_HANDLE, w3 = NEW_HANDLE, r4 = NEW_HANDLE, w4 = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r3, &w3, 256), NO_ERROR);
    ASSERT_EQ(DosCreatePipe(&r4, &w4, 256), NO_ERROR);
    ASSERT_EQ(DosWrite(w3, "first pipe", 10, &done), NO_ERROR);
    // Taking just "fi" may leave "rst pipe" read ahead under r3's number; after the duplication,
    // none of it may come before "second".
    ASSERT_EQ(DosRead(r3, piece, 2, &n), NO_ERROR);
    ASSERT_EQ(DosWrite(w4, "second", 6, &done), NO_ERROR);
    DosClose(w4);
    ASSERT_EQ(DosDupHandle(r4, &r3), NO_ERROR);
    EXPECT_EQ(ReadAll(r3), "second");
    for (HFILE h : {r2, r3, w3, r4})
        DosClose(h);
}

TEST(DosCreatePipe, EndsStayAboveClosedStandardHandles)
{
    EXPECT_EQ(InChild([] {
                  // With 0, 1 and 2 closed, they are the lowest free numbers and a plain pipe
                  // would land on them. The ends must be 3 or above, and the three low numbers
                  // must be closed again afterwards.
                  close(0);
                  close(1);
                  close(2);
                  HFILE r = NEW_HANDLE, w = NEW_HANDLE;
                  CHILD_EXPECT(DosCreatePipe(&r, &w, 256) == NO_ERROR);
                  CHILD_EXPECT(r >= 3 && w >= 3);
                  CHILD_EXPECT(IsPrivate(static_cast<int>(r)) && IsPrivate(static_cast<int>(w)));
                  CHILD_EXPECT(!IsOpen(0) && !IsOpen(1) && !IsOpen(2));
                  ULONG done = 0;
                  CHILD_EXPECT(DosWrite(w, "x", 1, &done) == NO_ERROR && done == 1);
                  char c = 0;
                  CHILD_EXPECT(DosRead(r, &c, 1, &done) == NO_ERROR && done == 1 && c == 'x');
                  return std::string();
              }),
              "");
}

TEST(DosRead, WaitsThroughSignalsForData)
{
    HFILE r = NEW_HANDLE, w = NEW_HANDLE;
    ASSERT_EQ(DosCreatePipe(&r, &w, 0), NO_ERROR);
    std::atomic<bool> reading = false;
    char buf[16] = {};
    ULONG got = 0;
    APIRET rc;
    std::thread writer;
    {
        // Lives only inside this block, so it is destroyed once DosRead has returned and before
        // the writer is joined.
        InterruptTimer interrupts;
        writer = std::thread([&] {
            InterruptTimer::IgnoreInThisThread();
            while (!reading)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ULONG done = 0;
            DosWrite(w, "late", 4, &done);
        });
        // Set just before the read, so it cannot prove that the read has begun; the writer's 50 ms
        // sleep gives it time to block.
        reading = true;
        rc = DosRead(r, buf, sizeof buf, &got);
    }
    writer.join();
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(std::string(buf, got), "late");
    DosClose(r);
    DosClose(w);
}
