// Shared by the window-service tests: one anchor block for the whole test
// program, a window procedure that records what it receives (checked against
// the sequences of msgseq.h), helpers that run the loop for a while, press
// keys the way the window system does, and the resources the tests load.
#pragma once
#include "msgseq.h"
#include "os2.h"
#include "winwidget.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

// ---- Resources --------------------------------------------------------------

#define IDM_FILE 100
#define IDM_SAVEAS 102
#define IDM_EXIT 103
#define IDM_EDIT 200
#define IDM_COPY 203
#define IDM_FIND 206
#define IDM_SELECTALL 207
#define IDM_FISH 208
#define IDM_HELP 300
#define IDM_ABOUT 301
#define IDD_ABOUT 600
#define IDD_FIND 700
#define IDC_TEXT 701
#define IDC_OTHER 3

inline const MENUITEMDEF FileItems[] = {
    {MIS_TEXT, 0, IDM_SAVEAS, "Save Buffer ~as...", nullptr},
    {MIS_SEPARATOR, MIA_DISABLED, 0xFFFF, nullptr, nullptr},
    {MIS_TEXT, 0, IDM_EXIT, "E~xit", nullptr},
};
inline const MENUITEMDEF EditItems[] = {
    {MIS_TEXT, 0, IDM_COPY, "~Copy", nullptr},
    {MIS_TEXT, 0, IDM_SELECTALL, "Select ~All\tCtrl+A", nullptr},
    {MIS_SEPARATOR, MIA_DISABLED, 0xFFFF, nullptr, nullptr},
    {MIS_TEXT, 0, IDM_FIND, "~Find...\tCtrl+F", nullptr},
    {MIS_TEXT, 0, IDM_FISH, "Fish & Chips \x82", nullptr},  // cp437 0x82: e acute
};
inline const MENUITEMDEF HelpItems[] = {
    {MIS_TEXT, 0, IDM_ABOUT, "~About...", nullptr},
};
inline const MENUTEMPLATE FileMenu = {437, ResourceCount(FileItems), FileItems};
inline const MENUTEMPLATE EditMenu = {437, ResourceCount(EditItems), EditItems};
inline const MENUTEMPLATE HelpMenu = {437, ResourceCount(HelpItems), HelpItems};
inline const MENUITEMDEF BarItems[] = {
    {MIS_TEXT | MIS_SUBMENU, 0, IDM_FILE, "~File", &FileMenu},
    {MIS_TEXT | MIS_SUBMENU, 0, IDM_EDIT, "~Edit", &EditMenu},
    {MIS_TEXT | MIS_SUBMENU, 0, IDM_HELP, "~Help", &HelpMenu},
};
inline const MENUTEMPLATE MainMenu = {437, ResourceCount(BarItems), BarItems};

inline const ACCEL MainAccels[] = {
    {AF_CHAR | AF_CONTROL, 'A', IDM_SELECTALL},
    {AF_CHAR | AF_CONTROL, 'a', IDM_SELECTALL},
    {AF_CHAR | AF_CONTROL, 'F', IDM_FIND},
    {AF_CHAR | AF_CONTROL, 'f', IDM_FIND},
};
inline const ACCELTABLE MainAccelTable = {437, ResourceCount(MainAccels), MainAccels};

inline const char *const MonoRows[] = {"0000", "0ff0", "0ff0", "0000"};
inline const char *const ColourRows4[] = {"c..9", ".ee.", ".ee.", "9..c"};
inline const char *const ColourRows8[] = {"11111111", "1......1", "1.2222.1", "1.2..2.1",
                                          "1.2..2.1", "1.2222.1", "1......1", "11111111"};
inline const ICONIMAGE IconImages[] = {
    {4, 4, 1, 0, 0, 2, 2, MonoRows},
    {4, 4, 4, 0, 0, 2, 2, ColourRows4},
    {8, 8, 4, 1024, 768, 4, 4, ColourRows8},
};
inline const ICONTEMPLATE MainIcon = {ResourceCount(IconImages), IconImages};

inline const DLGITEMDEF AboutItems[] = {
    {WC_FRAME, "About \x82t\x82", WS_VISIBLE | FS_DLGBORDER, 30, 30, 212, 88, 0,
     FCF_TITLEBAR | FCF_SYSMENU},
    {WC_STATIC, "PM frontend", SS_TEXT | DT_CENTER | DT_VCENTER | WS_GROUP | WS_VISIBLE, 23, 72,
     163, 8, 0xFFFF, 0},
    {WC_STATIC, "#1", SS_ICON | WS_GROUP | WS_VISIBLE, 87, 48, 22, 16, 1, 0},
    {WC_BUTTON, "OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 81, 10, 38, 13, DID_OK,
     0},
};
inline const DLGTEMPLATE AboutDialog = {437, ResourceCount(AboutItems), AboutItems};

inline const DLGITEMDEF FindItems[] = {
    {WC_FRAME, "Find", WS_VISIBLE | FS_DLGBORDER, 30, 30, 208, 56, 0, FCF_TITLEBAR | FCF_SYSMENU},
    {WC_STATIC, "Target:", SS_TEXT | DT_LEFT | DT_TOP | WS_GROUP | WS_VISIBLE, 9, 31, 30, 8, 0xFFFF,
     0},
    {WC_ENTRYFIELD, "", ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP | WS_VISIBLE, 47, 30, 151, 8,
     IDC_TEXT, 0},
    {WC_BUTTON, "~Find", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 43, 8, 38, 13,
     DID_OK, 0},
    {WC_BUTTON, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 126, 8, 38, 13, DID_CANCEL, 0},
    {WC_BUTTON, "Other", BS_PUSHBUTTON | WS_VISIBLE, 170, 8, 30, 13, IDC_OTHER, 0},
};
inline const DLGTEMPLATE FindDialog = {437, ResourceCount(FindItems), FindItems};

inline const RESOURCEDEF TestResources[] = {
    {RT_MENU, 1, &MainMenu},
    {RT_ACCELTABLE, 1, &MainAccelTable},
    {RT_POINTER, 1, &MainIcon},
    {RT_DIALOG, IDD_ABOUT, &AboutDialog},
    {RT_DIALOG, IDD_FIND, &FindDialog},
};
extern const RESOURCETABLE ExecutableResources = {ResourceCount(TestResources), TestResources};

// ---- One anchor block for the program ----------------------------------------

inline HAB TestAnchor = NULLHANDLE;
inline HMQ TestQueue = NULLHANDLE;

class AnchorEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        TestAnchor = WinInitialize(0);
        TestQueue = WinCreateMsgQueue(TestAnchor, 0);
        ASSERT_NE(TestAnchor, NULLHANDLE);
        ASSERT_NE(TestQueue, NULLHANDLE);
    }
    void TearDown() override
    {
        WinDestroyMsgQueue(TestQueue);
        WinTerminate(TestAnchor);
    }
};
inline ::testing::Environment *const TheAnchorEnvironment =
    ::testing::AddGlobalTestEnvironment(new AnchorEnvironment);

// ---- Recording what windows receive -------------------------------------------

inline std::vector<MSGRECORD> Received;
// Lets a test answer a message itself; returns true when it did.
inline std::function<bool(HWND, ULONG, MPARAM, MPARAM, MRESULT *)> Answer;
inline std::vector<ULONG> Watched = {WM_CREATE,   WM_DESTROY, WM_SIZE, WM_COMMAND,  WM_CLOSE,
                                     WM_INITMENU, WM_INITDLG, WM_USER, WM_USER + 1, WM_USER + 2};

// Records a watched message, lets the test answer it, else default processing.
inline MRESULT Record(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, PFNWP defaultProc)
{
    if (std::find(Watched.begin(), Watched.end(), msg) != Watched.end())
        Received.push_back({hwnd, msg, mp1, mp2});
    MRESULT result;
    if (Answer && Answer(hwnd, msg, mp1, mp2, &result))
        return result;
    return defaultProc(hwnd, msg, mp1, mp2);
}

inline MRESULT EXPENTRY RecordingWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return Record(hwnd, msg, mp1, mp2, WinDefWindowProc);
}

inline MRESULT EXPENTRY RecordingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    return Record(hwnd, msg, mp1, mp2, WinDefDlgProc);
}

inline std::vector<MSGRECORD> ReceivedOf(ULONG msg)
{
    std::vector<MSGRECORD> out;
    for (const MSGRECORD &m : Received)
        if (m.msg == msg)
            out.push_back(m);
    return out;
}

inline std::vector<MSGRECORD> ReceivedBy(HWND hwnd)
{
    std::vector<MSGRECORD> out;
    for (const MSGRECORD &m : Received)
        if (m.hwnd == hwnd)
            out.push_back(m);
    return out;
}

// Every test starts with an empty record and default answers.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Received.clear();
        Answer = nullptr;
        ASSERT_TRUE(WinRegisterClass(TestAnchor, "Recorder", RecordingWndProc, CS_SIZEREDRAW, 0));
    }
    void TearDown() override
    {
        for (HWND hwnd : owned_)
            WinDestroyWindow(hwnd);
        Answer = nullptr;
        DispatchQueued();
        QMSG qmsg;
        while (WinPeekMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) {
        }
    }
    HWND Own(HWND hwnd)
    {
        owned_.push_back(hwnd);
        return hwnd;
    }

public:
    // Dispatches what is queued now, letting Qt deliver its pending events.
    static void DispatchQueued()
    {
        QCoreApplication::processEvents();
        QMSG qmsg;
        while (WinPeekMsg(TestAnchor, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE))
            if (qmsg.msg != WM_QUIT)
                WinDispatchMsg(TestAnchor, &qmsg);
    }

private:
    std::vector<HWND> owned_;
};

// Runs Qt until done() holds or two seconds pass.
inline bool ProcessUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs Qt for a while, for checking that something does not happen.
inline void ProcessFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Steps a test performs from inside a modal loop: each waits for its
// condition, then runs on its own turn of the event loop, so that a step
// that opens a nested modal window does not hold up the next one.
class Script {
public:
    Script &When(std::function<bool()> ready, std::function<void()> act)
    {
        steps_.push_back({std::move(ready), std::move(act)});
        return *this;
    }
    void Start()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }
    bool Finished() const { return next_ == steps_.size(); }
    ~Script() { timer_.stop(); }

private:
    void Tick()
    {
        if (!clock_.isValid())
            clock_.start();
        if (clock_.elapsed() > 5000) {  // give up rather than hang: end what is open
            timer_.stop();
            ADD_FAILURE() << "script stopped at step " << next_;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible()) {
                    if (HWND hwnd = WinpHandleFromWidget(dialog))
                        WinDismissDlg(hwnd, DID_ERROR);
                    else
                        dialog->reject();
                }
            return;
        }
        if (next_ >= steps_.size() || !steps_[next_].ready())
            return;
        auto act = steps_[next_++].act;
        QTimer::singleShot(0, act);
    }
    struct STEP {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    std::vector<STEP> steps_;
    std::size_t next_ = 0;
    QElapsedTimer clock_;
    QTimer timer_;
};

// A key as the window system delivers it: first the shortcut override
// (where Qt's shortcuts are tried), then the press to the focused widget.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject *o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods,
                                               const QString &text = QString(),
                                               bool autorep = false, ushort count = 1);

inline void PressKey(QWidget *widget, int key, Qt::KeyboardModifiers mods, const QString &text)
{
    if (qt_sendShortcutOverrideEvent(widget, 0, key, mods, text))
        return;  // a Qt shortcut took it
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(widget, &release);
}

template <typename T> T *TopLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    return nullptr;
}
