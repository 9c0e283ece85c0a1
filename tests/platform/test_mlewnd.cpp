// The report view through the window API: created with WinCreateWindow and
// driven with WinSendMsg, the way the program creates, fills, clears, searches,
// exports and overflows it.
#include "mle.h"
#include "msgseq.h"
#include "os2.h"
#include "winwidget.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

std::vector<MSGRECORD> notifications;  // WM_CONTROL to the owner
std::function<void()> whileNotified;

MRESULT EXPENTRY OwnerWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    if (msg == WM_CONTROL) {
        notifications.push_back({hwnd, msg, mp1, mp2});
        if (whileNotified)
            whileNotified();
        return MRFROMLONG(0);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Bytes of address space the process holds now.
rlim_t AddressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string field;
    rlim_t kib = 0;
    while (status >> field)
        if (field == "VmSize:" && status >> kib)
            break;
    return kib * 1024;
}

constexpr ULONG ReportViewStyle = WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL;
constexpr ULONG ReportViewId = 13;

// The windows the sequences name, in the order each test gives their handles.
enum { Owner, View };

// An insert refused for the text limit: the owner hears of it, with the
// view's id and handle.
static const MSGSEQ MlnOverflowSeq[] = {
    {Owner, WM_CONTROL, Mp2(ReportViewId, MLN_OVERFLOW), PartOf(View)},
};
// Two inserts refused: the owner hears of each.
static const MSGSEQ MlnOverflowTwiceSeq[] = {
    {Owner, WM_CONTROL, Mp2(ReportViewId, MLN_OVERFLOW), PartOf(View)},
    {Owner, WM_CONTROL, Mp2(ReportViewId, MLN_OVERFLOW), PartOf(View)},
};
// An edit that could not get its memory.
static const MSGSEQ MlnMemErrorSeq[] = {
    {Owner, WM_CONTROL, Mp2(ReportViewId, MLN_MEMERROR), PartOf(View)},
};

class MleWindowTest : public ::testing::Test {
protected:
    HAB hab = NULLHANDLE;
    HMQ hmq = NULLHANDLE;
    HWND owner = NULLHANDLE;
    HWND view = NULLHANDLE;

    void SetUp() override
    {
        notifications.clear();
        whileNotified = nullptr;
        hab = WinInitialize(0);
        ASSERT_NE(hab, NULLHANDLE);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_TRUE(WinRegisterClass(hab, "MleOwner", OwnerWndProc, 0, 0));
        owner = WinCreateWindow(HWND_DESKTOP, "MleOwner", "", WS_VISIBLE, 0, 0, 400, 300,
                                NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        ASSERT_NE(owner, NULLHANDLE);
        view = WinCreateWindow(owner, WC_MLE, "", ReportViewStyle, 0, 0, 0, 0, owner, HWND_TOP,
                               ReportViewId, nullptr, nullptr);
        ASSERT_NE(view, NULLHANDLE);
    }
    void TearDown() override
    {
        whileNotified = nullptr;
        WinDestroyWindow(owner);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }

    ULONG send(ULONG msg, MPARAM mp1 = MPVOID, MPARAM mp2 = MPVOID) const
    {
        return LONGFROMMR(WinSendMsg(view, msg, mp1, mp2));
    }
    ULONG insert(const char *text) const { return send(MLM_INSERT, MPFROMP(text)); }
    std::string bytes() const
    {
        auto *mle = dynamic_cast<MleView *>(WinpWidget(view));
        if (!mle)
            return {};
        const QByteArray exact = mle->displayBreaks().exactRange(0, mle->bytes().size());
        return std::string(exact.constData(), static_cast<std::size_t>(exact.size()));
    }
    // The program's save: a buffer of exactly the format length, one export.
    std::string exportAll(ULONG *left = nullptr, IPT *end = nullptr) const
    {
        const ULONG size = send(MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1));
        std::string buffer(size, '\0');
        send(MLM_SETIMPORTEXPORT, MPFROMP(buffer.data()), MPFROMLONG(size));
        IPT start = 0;
        ULONG count = size;
        const ULONG written = send(MLM_EXPORT, MPFROMP(&start), MPFROMP(&count));
        buffer.resize(written);
        if (left)
            *left = count;
        if (end)
            *end = start;
        return buffer;
    }
    void pumpMessages() const
    {
        QMSG qmsg;
        while (WinPeekMsg(hab, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE))
            WinDispatchMsg(hab, &qmsg);
    }
};

TEST_F(MleWindowTest, CreatedFilledSavedAndClearedAsTheProgramDoes)
{
    // Creation: font, format, empty undo history.
    char font[] = "8.Courier";
    ASSERT_TRUE(WinSetPresParam(view, PP_FONTNAMESIZE, sizeof font, font));
    auto *mle = dynamic_cast<MleView *>(WinpWidget(view));
    ASSERT_NE(mle, nullptr);
    EXPECT_EQ(mle->SendScintilla(QsciScintillaBase::SCI_STYLEGETSIZEFRACTIONAL, 0ul), 800);
    EXPECT_TRUE(send(MLM_FORMAT, MPFROMLONG(MLFIE_CFTEXT)));
    send(MLM_RESETUNDO);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(view, MLM_QUERYUNDO, MPVOID, MPVOID)), 0);
    EXPECT_EQ(send(MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)), 0u);
    EXPECT_EQ(send(MLM_QUERYTEXTLIMIT), MLE_DEFAULT_TEXTLIMIT);

    // The report runner's inserts: pieces that split a CR LF and a character.
    const char *pieces[] = {"IRQ 1\r", "\nIRQ \xc3", "\xa4\n", "lone\rCR\tend"};
    std::string stored;
    for (const char *piece : pieces) {
        EXPECT_EQ(insert(piece), std::strlen(piece));
        stored += piece;
    }
    EXPECT_EQ(bytes(), stored);
    EXPECT_EQ(send(MLM_QUERYTEXTLENGTH), stored.size());
    const std::string cfText = "IRQ 1\r\nIRQ \xc3\xa4\r\nlone\rCR\tend";
    EXPECT_EQ(send(MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)), cfText.size());
    ULONG left = 99;
    IPT end = -1;
    EXPECT_EQ(exportAll(&left, &end), cfText);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(end, IPT(stored.size()));
    EXPECT_NE(SHORT1FROMMR(WinSendMsg(view, MLM_QUERYUNDO, MPVOID, MPVOID)), 0);
    send(MLM_RESETUNDO);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(view, MLM_QUERYUNDO, MPVOID, MPVOID)), 0);

    // The program's clear.
    insert("more");
    EXPECT_TRUE(send(MLM_DISABLEREFRESH));
    const ULONG n = send(MLM_QUERYTEXTLENGTH);
    send(MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(n));
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL)), 0u);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL)), n);
    send(MLM_CLEAR);
    send(MLM_SETCHANGED, MPFROMLONG(FALSE));
    EXPECT_TRUE(send(MLM_ENABLEREFRESH));
    EXPECT_EQ(send(MLM_QUERYTEXTLENGTH), 0u);
    EXPECT_FALSE(send(MLM_QUERYCHANGED));
    // Clearing does not empty the undo history: the text comes back.
    EXPECT_NE(SHORT1FROMMR(WinSendMsg(view, MLM_QUERYUNDO, MPVOID, MPVOID)), 0);
    EXPECT_TRUE(send(MLM_UNDO));
    EXPECT_EQ(bytes(), stored + "more");
}

TEST_F(MleWindowTest, CopyAndFindAsTheEditCommandsDo)
{
    insert("Claimed IRQ levels\nIRQ 9 acpi\nirq 12 i8042\n");
    send(MLM_SETSEL, MPFROMLONG(8), MPFROMLONG(11));
    EXPECT_TRUE(send(MLM_COPY));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "IRQ");

    send(MLM_SETSEL, MPFROMLONG(11), MPFROMLONG(11));
    char find[60] = "iRq";
    MLE_SEARCHDATA search = {};
    search.cb = 28;
    search.pchFind = find;
    search.cchFind = 3;
    search.iptStart = -1;
    search.iptStop = -1;
    for (IPT expected : {19, 30}) {
        search.iptStart = -1;
        EXPECT_NE(SHORT1FROMMR(WinSendMsg(view, MLM_SEARCH, MPFROMLONG(MLFSEARCH_SELECTMATCH),
                                          MPFROMP(&search))),
                  0);
        EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL)), ULONG(expected));
        EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL)), ULONG(expected + 3));
    }
    search.iptStart = -1;
    EXPECT_EQ(send(MLM_SEARCH, MPFROMLONG(MLFSEARCH_SELECTMATCH), MPFROMP(&search)), 0u)
        << "the search does not wrap";
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL)), 30u);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL)), 33u);
}

TEST_F(MleWindowTest, OverflowNotifiesTheOwnerOncePerRefusedInsert)
{
    EXPECT_TRUE(send(MLM_SETTEXTLIMIT, MPFROMLONG(12)));
    EXPECT_EQ(send(MLM_QUERYTEXTLIMIT), 12u);
    EXPECT_EQ(insert("0123456789"), 10u);
    EXPECT_TRUE(notifications.empty());
    EXPECT_EQ(insert("abc"), 0u);
    OK_SEQUENCE(MlnOverflowSeq, notifications, {owner, view});
    EXPECT_EQ(bytes(), "0123456789") << "nothing of a refused insert goes in";
    EXPECT_EQ(insert("ab"), 2u);
    EXPECT_EQ(insert("c"), 0u);
    OK_SEQUENCE(MlnOverflowTwiceSeq, notifications, {owner, view});
    EXPECT_FALSE(send(MLM_SETTEXTLIMIT, MPFROMLONG(5)));
}

// The owner's handler runs a nested loop (a message box would) in which more
// messages reach the view.
TEST_F(MleWindowTest, OverflowSurvivesANestedLoop)
{
    send(MLM_SETTEXTLIMIT, MPFROMLONG(8));
    insert("1234");
    static const char fits[] = "ok";
    whileNotified = [this] {
        WinPostMsg(view, MLM_INSERT, MPFROMP(fits), MPVOID);
        pumpMessages();
    };
    EXPECT_EQ(insert("too long"), 0u);
    OK_SEQUENCE(MlnOverflowSeq, notifications, {owner, view});
    EXPECT_EQ(bytes(), "1234ok");
}

TEST_F(MleWindowTest, ViewDestroyedDuringTheNotification)
{
    send(MLM_SETTEXTLIMIT, MPFROMLONG(2));
    whileNotified = [this] {
        WinDestroyWindow(view);
        pumpMessages();
    };
    EXPECT_EQ(insert("too long"), 0u);
    OK_SEQUENCE(MlnOverflowSeq, notifications, {owner, view});
    EXPECT_FALSE(WinIsWindow(hab, view));
    // The stale handle fails every message.
    EXPECT_EQ(insert("x"), 0u);
    EXPECT_EQ(send(MLM_QUERYTEXTLENGTH), 0u);
    OK_SEQUENCE(MlnOverflowSeq, notifications, {owner, view});
}

TEST_F(MleWindowTest, BadParametersFailCleanly)
{
    insert("abc");
    EXPECT_EQ(send(MLM_INSERT, MPVOID), 0u);
    EXPECT_EQ(send(MLM_EXPORT, MPVOID, MPVOID), 0u);
    EXPECT_EQ(send(MLM_SEARCH, MPFROMLONG(MLFSEARCH_SELECTMATCH), MPVOID), 0u);
    EXPECT_EQ(send(MLM_FORMAT, MPFROMLONG(42)), 0u);
    EXPECT_EQ(send(MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(10), MPFROMLONG(-1)), 0u);
    EXPECT_EQ(send(MLM_SETIMPORTEXPORT, MPVOID, MPFROMLONG(8)), 0u);
    EXPECT_EQ(bytes(), "abc");
    // Messages the view does not know get default processing.
    EXPECT_EQ(send(WM_USER + 7, MPFROMLONG(1), MPFROMLONG(2)), 0u);
}

TEST_F(MleWindowTest, InitialTextIsNotUndoable)
{
    const HWND second = WinCreateWindow(owner, WC_MLE, "start\n", ReportViewStyle, 0, 0, 100, 100,
                                        owner, HWND_TOP, 14, nullptr, nullptr);
    ASSERT_NE(second, NULLHANDLE);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(second, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)), 6u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(second, MLM_QUERYUNDO, MPVOID, MPVOID)), 0u);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(second, MLM_QUERYCHANGED, MPVOID, MPVOID)), 0u);
}

}  // namespace

namespace {

// What a report run does: import pieces at the end while the user's cursor
// and selection stay where they are, the view read-only meanwhile.
TEST_F(MleWindowTest, ImportAppendsBytesAsGivenWithoutMovingTheCursor)
{
    insert("head\n");
    send(MLM_SETSEL, MPFROMLONG(1), MPFROMLONG(3));
    EXPECT_FALSE(send(MLM_SETREADONLY, MPFROMSHORT(TRUE)));
    IPT at = 5;
    const char piece[] = "a\0b\r\n";
    send(MLM_SETIMPORTEXPORT, MPFROMP(const_cast<char *>(piece)), MPFROMLONG(5));
    EXPECT_EQ(send(MLM_IMPORT, MPFROMP(&at), MPFROMLONG(5)), 5u);
    EXPECT_EQ(at, 10);
    EXPECT_EQ(bytes(), std::string("head\na\0b\r\n", 10)) << "the bytes as given, NUL and CR kept";
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL)), 1u);
    EXPECT_EQ(send(MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL)), 3u);

    // Read-only: the user's undo is refused, the program's imports are not.
    EXPECT_FALSE(send(MLM_QUERYUNDO));
    EXPECT_FALSE(send(MLM_UNDO));
    EXPECT_EQ(bytes().size(), 10u);
    EXPECT_TRUE(send(MLM_SETREADONLY, MPFROMSHORT(FALSE)));
    EXPECT_TRUE(send(MLM_QUERYUNDO));

    // Past the limit: nothing goes in, the owner hears of it, the place stays.
    send(MLM_SETTEXTLIMIT, MPFROMLONG(12));
    const char more[] = "xyz";
    send(MLM_SETIMPORTEXPORT, MPFROMP(const_cast<char *>(more)), MPFROMLONG(3));
    EXPECT_EQ(send(MLM_IMPORT, MPFROMP(&at), MPFROMLONG(3)), 0u);
    EXPECT_EQ(at, 10);
    EXPECT_EQ(bytes().size(), 10u);
    OK_SEQUENCE(MlnOverflowSeq, notifications, {owner, view});
    EXPECT_EQ(send(MLM_IMPORT, MPFROMP(&at), MPFROMLONG(2)), 2u) << "what fits still goes in";
    EXPECT_EQ(bytes(), std::string("head\na\0b\r\nxy", 12));
}

// Growing the document in large steps keeps a large import series whole.
TEST_F(MleWindowTest, ManyImportsBuildALargeDocumentExactly)
{
    std::string expected;
    std::string piece(65536, 'r');
    IPT at = 0;
    for (int i = 0; i < 200; ++i) {
        piece[0] = static_cast<char>('a' + i % 26);
        send(MLM_SETIMPORTEXPORT, MPFROMP(piece.data()), MPFROMLONG(piece.size()));
        ASSERT_EQ(send(MLM_IMPORT, MPFROMP(&at), MPFROMLONG(piece.size())), piece.size());
        expected += piece;
    }
    EXPECT_EQ(at, static_cast<IPT>(expected.size()));
    EXPECT_TRUE(bytes() == expected);
}

// A text gathered on another thread takes the place of the view's at once:
// the bytes as given, the text it replaced dropped, Undo going on to what an
// earlier clear set aside.
TEST_F(MleWindowTest, ALoadGatheredOnAnotherThreadReplacesTheText)
{
    const std::string earlier(100000, 'e');
    send(MLM_SETIMPORTEXPORT, MPFROMP(const_cast<char *>(earlier.data())),
         MPFROMLONG(earlier.size()));
    IPT at = 0;
    send(MLM_IMPORT, MPFROMP(&at), MPFROMLONG(earlier.size()));
    send(MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(earlier.size()));
    send(MLM_CLEAR);
    insert("the first lines, shown as they came\n");

    std::string report;
    for (int i = 0; report.size() < (3u << 20); ++i)
        report += "line " + std::to_string(i) + std::string("\0\r\n", 3);
    HMLELOAD load = MleCreateLoad(view);
    ASSERT_NE(load, nullptr);
    std::thread gatherer([&] {
        for (std::size_t piece = 0; piece < report.size(); piece += 65536)
            EXPECT_TRUE(MleAddLoad(load, report.data() + piece,
                                   std::min<std::size_t>(65536, report.size() - piece)));
        EXPECT_TRUE(MleEndLoad(load));
    });
    gatherer.join();
    EXPECT_EQ(send(MLM_LOAD, MPFROMP(load)), report.size());
    MleFreeLoad(load);
    EXPECT_TRUE(bytes() == report) << "the bytes as given, NUL and CR kept";
    EXPECT_TRUE(notifications.empty());
    EXPECT_TRUE(send(MLM_QUERYCHANGED));
    EXPECT_TRUE(send(MLM_UNDO)) << "the cleared text";
    EXPECT_TRUE(bytes() == earlier);
    insert("typed ");
    EXPECT_EQ(bytes().substr(0, 6), "typed ");
}

// Past the view's limit a piece is refused whole and so is all after it; the
// owner hears of it when the text is shown. Loads never shown or never ended
// are freed whole, and a load not ended shows nothing.
TEST_F(MleWindowTest, ALoadKeepsToTheLimitAndFailsCleanly)
{
    send(MLM_SETTEXTLIMIT, MPFROMLONG(100));
    insert("live");
    HMLELOAD load = MleCreateLoad(view);
    ASSERT_NE(load, nullptr);
    const std::string sixty(60, 's');
    EXPECT_TRUE(MleAddLoad(load, sixty.data(), 60));
    EXPECT_FALSE(MleAddLoad(load, sixty.data(), 50));
    EXPECT_FALSE(MleAddLoad(load, "x", 1)) << "nothing after a refused piece";
    EXPECT_EQ(send(MLM_LOAD, MPFROMP(load)), 0u) << "not ended";
    EXPECT_EQ(bytes(), "live");
    EXPECT_TRUE(MleEndLoad(load));
    EXPECT_FALSE(MleAddLoad(load, "x", 1)) << "ended";
    EXPECT_EQ(send(MLM_LOAD, MPFROMP(load)), 60u);
    EXPECT_EQ(bytes(), sixty);
    OK_SEQUENCE(MlnOverflowSeq, notifications, {owner, view});
    EXPECT_EQ(send(MLM_LOAD, MPFROMP(load)), 0u) << "shown once";
    MleFreeLoad(load);

    HMLELOAD unshown = MleCreateLoad(view);
    EXPECT_TRUE(MleAddLoad(unshown, "abc", 3));
    EXPECT_TRUE(MleEndLoad(unshown));
    MleFreeLoad(unshown);
    HMLELOAD unended = MleCreateLoad(view);
    EXPECT_TRUE(MleAddLoad(unended, "abc", 3));
    MleFreeLoad(unended);
    MleFreeLoad(nullptr);
    EXPECT_EQ(MleCreateLoad(owner), nullptr) << "not a view";
    EXPECT_EQ(send(MLM_LOAD, MPVOID), 0u);
    EXPECT_EQ(bytes(), sixty);
}

// Without the memory to gather into, the load refuses and the view, shown
// it, stays as it was and tells its owner.
TEST_F(MleWindowTest, ALoadWithoutMemoryChangesNothingAndSaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "an address-space limit and AddressSanitizer's shadow memory exclude each other";
#endif
    insert("live");
    HMLELOAD load = MleCreateLoad(view);
    ASSERT_NE(load, nullptr);
    const std::string piece(1 << 20, 'p');
    ASSERT_TRUE(MleAddLoad(load, piece.data(), piece.size()));
    rlimit old;
    getrlimit(RLIMIT_AS, &old);
    rlimit tight = old;
    tight.rlim_cur = AddressSpaceInUse() + (1u << 20);
    setrlimit(RLIMIT_AS, &tight);
    BOOL added = TRUE;
    for (int i = 0; i < 8 && added; ++i)
        added = MleAddLoad(load, piece.data(), piece.size());
    const BOOL ended = MleEndLoad(load);
    setrlimit(RLIMIT_AS, &old);
    EXPECT_FALSE(added);
    EXPECT_FALSE(MleAddLoad(load, "x", 1)) << "nothing after a refused piece";
    EXPECT_FALSE(ended);
    EXPECT_EQ(send(MLM_LOAD, MPFROMP(load)), 0u);
    MleFreeLoad(load);
    EXPECT_EQ(bytes(), "live");
    OK_SEQUENCE(MlnMemErrorSeq, notifications, {owner, view});
}

}  // namespace
