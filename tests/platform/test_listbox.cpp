// List boxes, combination boxes and check boxes: their items by position,
// the field that completes from the items, and the check state.
#include "wintest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace {

// Drives real controls by PM messages and checks the replies, going to the Qt widget behind a
// handle through WinpWidget where the messages cannot tell. SetUp makes a frame and its client for
// each test; Create then puts a control into that client, and Insert and Items talk to it with LM_
// messages. The client is parent and owner of the controls, so SetUp must have succeeded before
// Create is of use.
class Lists : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER | FCF_SHELLPOSITION;
        frame_ = Own(WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, "Recorder", "Owner", 0,
                                        NULLHANDLE, 0, &client_));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its frame.
        ASSERT_NE(frame_, NULLHANDLE);
    }
    // Each control gets the same id, 7, and the same place, so a test that makes two must tell
    // them apart by handle.
    HWND Create(PCSZ windowClass, ULONG style, PCSZ text = "")
    {
        return WinCreateWindow(client_, windowClass, text, WS_VISIBLE | style, 10, 10, 200, 100,
                               client_, HWND_TOP, 7, nullptr, nullptr);
    }
    // Reads back by position through a 64-byte buffer; a text of 64 bytes or more would come back
    // cut, so keep test words shorter.
    static std::vector<std::string> Items(HWND hwnd)
    {
        std::vector<std::string> items;
        LONG count = LONGFROMMR(WinSendMsg(hwnd, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < count; ++i) {
            char text[64];
            WinSendMsg(hwnd, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
            items.push_back(text);
        }
        return items;
    }
    // Returns the index where the item landed. LIT_END and LIT_SORTASCENDING travel in the same
    // parameter as a real position.
    static LONG Insert(HWND hwnd, SHORT position, PCSZ text)
    {
        return LONGFROMMR(WinSendMsg(hwnd, LM_INSERTITEM, MPFROMSHORT(position), MPFROMP(text)));
    }
    HWND frame_ = NULLHANDLE, client_ = NULLHANDLE;
};

// Both kinds keep their items alike: at a position, at the end, sorted
// without regard to case; deleted by position; out-of-range positions
// change nothing.
TEST_F(Lists, ItemsGoWhereTheyAreToldAndComeBackWhole)
{
    for (PCSZ windowClass : {WC_LISTBOX, WC_COMBOBOX}) {
        SCOPED_TRACE(windowClass);
        HWND list = Create(windowClass, windowClass == WC_COMBOBOX ? CBS_DROPDOWN : 0);
        ASSERT_NE(list, NULLHANDLE);
        EXPECT_EQ(Insert(list, LIT_END, "mike"), 0);
        EXPECT_EQ(Insert(list, LIT_END, "alpha"), 1);
        EXPECT_EQ(Insert(list, 1, "zulu"), 1);
        // Position 99 lies past the three items, and the insert lands at the end, index 3, instead
        // of failing.
        EXPECT_EQ(Insert(list, 99, "echo"), 3);
        EXPECT_EQ(Items(list), (std::vector<std::string>{"mike", "zulu", "alpha", "echo"}));
        WinSendMsg(list, LM_DELETEALL, MPVOID, MPVOID);
        // Plain byte order would put Mike and Zulu before alpha; the accented word begins with
        // byte 0xC3 and is expected last.
        for (PCSZ word : {"Mike", "alpha", "Zulu", "echo", "\xc3\xa9t\xc3\xa9"})
            Insert(list, LIT_SORTASCENDING, word);
        EXPECT_EQ(Items(list),
                  (std::vector<std::string>{"alpha", "echo", "Mike", "Zulu", "\xc3\xa9t\xc3\xa9"}));

        // Item 3 is Zulu, four letters for four bytes: three are copied and the result counts them
        // without the zero.
        char text[4] = "###";
        EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(3, sizeof text),
                                        MPFROMP(text))),
                  3);
        EXPECT_STREQ(text, "Zul");  // cut to the buffer, zero included
        // Lengths are in bytes: three characters, two of them two bytes long, make 5. Index 5 is
        // one past the last item.
        EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(4), MPVOID)), 5);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMTEXTLENGTH, MPFROMSHORT(5), MPVOID)),
                  LIT_ERROR);

        EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)),
                  LIT_NONE);
        EXPECT_TRUE(LONGFROMMR(WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(2), MPFROMLONG(TRUE))));
        EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), MPVOID)),
                  2);
        EXPECT_FALSE(LONGFROMMR(WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(9), MPFROMLONG(TRUE))));
        // The result is the number of items left, so a refused delete at 9 gives the same 4 as the
        // one that worked.
        EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_DELETEITEM, MPFROMSHORT(0), MPVOID)), 4);
        EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_DELETEITEM, MPFROMSHORT(9), MPVOID)), 4);
        EXPECT_EQ(Items(list),
                  (std::vector<std::string>{"echo", "Mike", "Zulu", "\xc3\xa9t\xc3\xa9"}));
        WinDestroyWindow(list);
    }
}

// A combination box's text is its field's: set, typed and completed from the
// items, never added to them by itself.
TEST_F(Lists, TheComboFieldCompletesFromTheItems)
{
    HWND combo = Create(WC_COMBOBOX, CBS_DROPDOWN);
    for (PCSZ name : {"backup-01", "build-server", "web"})
        Insert(combo, LIT_END, name);
    ASSERT_TRUE(WinSetWindowText(combo, "web"));
    char text[64];
    WinQueryWindowText(combo, sizeof text, text);
    EXPECT_STREQ(text, "web");

    // lineEdit() is null unless the combo box is editable, which CBS_DROPDOWN has to bring about.
    auto *field = qobject_cast<QComboBox *>(WinpWidget(combo))->lineEdit();
    field->clear();
    // A widget has focus only in the active window, hence the activation first and the wait after.
    WinpWidget(frame_)->activateWindow();
    field->setFocus();
    ProcessUntil([field] { return field->hasFocus(); });
    // The letter's distance from 'a' picks the key, 'b' giving Key_B. The first letter fits two
    // names; from "bu" on only build-server is left.
    for (const char *typed : {"b", "u", "i"})
        PressKey(field, Qt::Key_A + (typed[0] - 'a'), Qt::NoModifier, QString(typed));
    WinQueryWindowText(combo, sizeof text, text);
    EXPECT_STREQ(text, "build-server");
    // Return is the key on which an editable QComboBox may add its text to the list.
    PressKey(field, Qt::Key_Return, Qt::NoModifier, QString("\r"));
    EXPECT_EQ(Items(combo), (std::vector<std::string>{"backup-01", "build-server", "web"}));
}

TEST_F(Lists, ACheckBoxChecksAndTellsItsState)
{
    HWND box = Create(WC_BUTTON, BS_AUTOCHECKBOX, "~This machine");
    auto *check = qobject_cast<QCheckBox *>(WinpWidget(box));
    ASSERT_NE(check, nullptr);
    // PM marks the mnemonic with a tilde, Qt with an ampersand.
    EXPECT_EQ(check->text(), "&This machine");
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(box, BM_QUERYCHECK, MPVOID, MPVOID)), 0);
    EXPECT_TRUE(LONGFROMMR(WinSendMsg(box, BM_CLICK, MPVOID, MPVOID)));
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(box, BM_QUERYCHECK, MPVOID, MPVOID)), 1);
    // BM_SETCHECK answers with the state before the call, so 1 here although the box is now clear.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(box, BM_SETCHECK, MPFROMSHORT(0), MPVOID)), 1);
    EXPECT_FALSE(check->isChecked());
    // A push button has no check state: setting it reports 0 and changes nothing.
    HWND push = Create(WC_BUTTON, BS_PUSHBUTTON, "Push");
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(push, BM_SETCHECK, MPFROMSHORT(1), MPVOID)), 0);
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(push, BM_QUERYCHECK, MPVOID, MPVOID)), 0);
}

}  // namespace
