// Runs the program in the test process: its real window procedure on the real
// window layer, driven through real Qt widgets as a person would.
#pragma once
#include "gantrel.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QWidget;

struct ShownBox {
    std::string caption;
    std::string text;
    std::string details;  // what "Show Details..." opens
};

class Program {
public:
    Program();  // starts the program: anchor block, queue, class, frame
    ~Program();  // destroys the frame as the program does after its loop

    HWND frame = NULLHANDLE;
    HWND client = NULLHANDLE;

    // Dispatches every queued message and pending window-system event; a
    // WM_QUIT is noted in quit, as the program's loop would end there.
    void pump();
    // Runs the program's loop until it ends; FALSE if it did not end within the
    // given number of event rounds.
    bool runUntilQuit(int rounds = 200);
    bool quit = false;
    // Runs the program's loop until done() holds; false if it still does not
    // after the given seconds (a bound for a fault, not a measure of speed).
    bool runUntil(const std::function<bool()> &done, int seconds = 30);
    // Runs the loop until no report is running.
    bool awaitReport(int seconds = 30);

    QWidget *frameWidget() const;
    QWidget *viewWidget() const;
    // The action of a menu item, found by its text as shown (without mnemonic).
    QAction *menuAction(const QString &text) const;
    QMenu *dropDown(const QString &title) const;
    // Opens a drop-down as a person does, so the program prepares it, and closes it again.
    void openMenu(const QString &title);
    // Chooses a menu item: the real action is triggered and the loop runs.
    void choose(const QString &item);
    // Chooses a report and runs the loop until it has ended.
    void runReport(const QString &item);
    // Presses a key on the focused widget.
    void press(int key, int modifiers = 0);
    bool itemEnabled(const QString &item) const;

    // Asks the view for its context menu as a right click on it does; returns
    // the menu shown, or nullptr.
    QMenu *openContextMenu();

    // The tool's bytes the view holds (without its display breaks).
    std::string viewBytes() const;
    // Replaces the view's text as an insert does (long lines get display breaks).
    void setViewBytes(const std::string &bytes);
};

// Acts on the next modal window (message box, dialog or file dialog) as soon
// as it is shown, from inside its own modal loop.
void WhenModalShown(std::function<void(QWidget *)> action);
// Answers every message box that has a single button and records what it said.
std::vector<ShownBox> *RecordMessageBoxes();
void PressButton(QWidget *dialog, const QString &text);
// Answers the file dialog's question whether to replace a file, if one
// comes, with Yes.
void ConfirmReplace();
void TypeInto(QWidget *field, const QString &text);
// Enters text as an input method commits it: how accented, CJK and emoji
// characters reach a field, whole characters at once.
void ComposeInto(QWidget *field, const QString &text);

// In a fresh run: prints the failures to standard error, which the test
// that started the run shows when the run fails; returns the exit code.
int ReportFailures(const ::testing::TestPartResultArray &failures);

// Runs body in a fresh run of this test program (started anew, not forked:
// the window system's threads do not survive a fork), for what must not
// touch the running tests: a resource limit, HOME. The body's expectations
// report as any test's do; the run must end with all of them met.
#define EXPECT_IN_FRESH_PROCESS(...)                                                               \
    do {                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                            \
        EXPECT_EXIT(                                                                               \
            {                                                                                      \
                ::testing::TestPartResultArray failures;                                           \
                {                                                                                  \
                    ::testing::ScopedFakeTestPartResultReporter reporter(&failures);               \
                    (void)(__VA_ARGS__);                                                           \
                }                                                                                  \
                std::_Exit(ReportFailures(failures));                                              \
            },                                                                                     \
            ::testing::ExitedWithCode(0), "");                                                     \
    } while (0)

// A real X server (Xvfb) on a display it chooses itself, for as long as the
// object lives; display is empty when none could be started.
class XServer {
public:
    XServer();
    ~XServer();
    std::string display;

private:
    int pid = -1;
};

// The process's address space: its current size, in bytes.
unsigned long AddressSpaceInUse();
