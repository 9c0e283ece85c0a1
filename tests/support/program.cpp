// The program run inside the test process and driven through its real widgets.
#include "program.h"
#include "mle.h"
#include "winwidget.h"

#include <gtest/gtest.h>

#include <Qsci/qsciscintilla.h>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <bit>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the program inside the test process and keeps its two event sources going: Qt's events and
// the message queue that WinPeekMsg empties. Tests act on real widgets found under the frame, and
// the menu and key helpers pump afterwards, so what an action queued is handled before the next
// check. A modal window holds its caller in a loop of its own, so its answer is armed beforehand
// on a timer that fires inside that loop. The remaining helpers give tests a private X server, a
// memory reading and the exit code of a fresh run.
Program::Program()
{
    frame = StartGantrel(&client);
    pump();
}

// The pump after the destroy delivers what the closing frame still queued, before the next test
// starts a program in the same process.
Program::~Program()
{
    WinDestroyWindow(frame);
    pump();
}

// Makes three rounds because handling a queue message can raise Qt events and the other way round;
// one round could leave such a follow-up waiting. WM_QUIT is noted, not dispatched, and the
// messages behind it are still handled.
void Program::pump()
{
    QMSG qmsg;
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        while (WinPeekMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) {
            if (qmsg.msg == WM_QUIT) {
                quit = true;
                continue;
            }
            WinDispatchMsg(AnchorBlock, &qmsg);
        }
    }
}

bool Program::runUntilQuit(int rounds)
{
    QMSG qmsg;
    // An earlier pump() may already have taken WM_QUIT off the queue, and it would not come a
    // second time.
    if (quit)
        return true;
    for (int round = 0; round < rounds; ++round) {
        // The 10 is the most milliseconds spent on pending events, not a wait: with nothing
        // pending the call returns at once, so 200 rounds can pass quickly.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        while (WinPeekMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) {
            if (qmsg.msg == WM_QUIT)
                return true;
            WinDispatchMsg(AnchorBlock, &qmsg);
        }
    }
    return false;
}

// Tests done() before anything else, so a condition that already holds returns true without
// dispatching. done() can be called twice a round and should change nothing. The time limit is
// looked at only between rounds: a message that opens a modal loop can hold the call beyond it.
bool Program::runUntil(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    QMSG qmsg;
    while (!done()) {
        if (clock.elapsed() > seconds * 1000LL)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        while (WinPeekMsg(AnchorBlock, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE)) {
            // Unlike runUntilQuit(), a quit does not end this wait; it is recorded and the loop
            // goes on until done() or the limit.
            if (qmsg.msg == WM_QUIT) {
                quit = true;
                continue;
            }
            WinDispatchMsg(AnchorBlock, &qmsg);
        }
        // processEvents() does not block here, so without the short sleep the loop would keep a
        // processor busy while other threads work towards done().
        if (!done())
            QThread::msleep(1);
    }
    return true;
}

bool Program::awaitReport(int seconds)
{
    return runUntil([] { return !ReportRunning(); }, seconds);
}

// A report that is already over when choose() returns makes awaitReport() return at once. The last
// pump delivers what the end of the report queued.
void Program::runReport(const QString &item)
{
    choose(item);
    awaitReport();
    pump();
}

QWidget *Program::frameWidget() const
{
    return WinpWidget(frame);
}
QWidget *Program::viewWidget() const
{
    return WinpWidget(ReportView);
}

// Reduces a caption to what a person reads: cuts the shortcut after the tab and drops mnemonic
// marks. "Save && E&xit\tCtrl+Q" becomes "Save & Exit": the first & of the pair stays because
// another follows it, the second and the one before x go. The final replace serves runs such as
// "&&&x", which are still "&&x" after the removal.
static QString Plain(QString text)
{
    text = text.section('\t', 0, 0);
    text.remove(QRegularExpression("&(?!&)"));
    return text.replace("&&", "&");
}

// Searches depth first in menu order, and an action's own text is compared before its submenu is
// entered. Where two items share a text, the earlier one is found.
static QAction *FindAction(const QList<QAction *> &actions, const QString &text)
{
    for (QAction *action : actions) {
        if (Plain(action->text()) == text)
            return action;
        if (action->menu())
            if (QAction *found = FindAction(action->menu()->actions(), text))
                return found;
    }
    return nullptr;
}

QAction *Program::menuAction(const QString &text) const
{
    QMenuBar *bar = frameWidget()->findChild<QMenuBar *>();
    return bar ? FindAction(bar->actions(), text) : nullptr;
}

QMenu *Program::dropDown(const QString &title) const
{
    QAction *action = menuAction(title);
    return action ? action->menu() : nullptr;
}

void Program::openMenu(const QString &title)
{
    QMenu *menu = dropDown(title);
    if (!menu)
        return;
    // popup() returns at once, where exec() would stay in the menu's own loop; the pump then
    // handles what showing it queued while it is still open.
    menu->popup(frameWidget()->mapToGlobal(QPoint(0, 0)));
    pump();
    menu->hide();
    pump();
}

// An unknown text does nothing, so a test that depends on the item should check itemEnabled() or
// menuAction() too. If the item opens a modal window, this may not return until that window
// closes: arm WhenModalShown() first.
void Program::choose(const QString &item)
{
    QAction *action = menuAction(item);
    if (!action)
        return;
    action->trigger();
    pump();
}

void Program::press(int key, int modifiers)
{
    // Keys go to an open menu first, as the window system sends them.
    QWidget *target = QApplication::activePopupWidget();
    // focusWidget() is null while none of the application's windows is active; the key then goes
    // to the view.
    if (!target)
        target = QApplication::focusWidget();
    if (!target)
        target = viewWidget();
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    pump();
}

bool Program::itemEnabled(const QString &item) const
{
    QAction *action = menuAction(item);
    return action && action->isEnabled();
}

// The click goes to the viewport, the child widget that covers the text area, at a point a third
// of the way in. The menu is left open for the caller to use and close.
QMenu *Program::openContextMenu()
{
    QWidget *view = viewWidget();
    auto *editor = qobject_cast<QsciScintilla *>(view);
    if (!editor)
        return nullptr;
    QWidget *area = editor->viewport();
    const QPoint at(area->width() / 3, area->height() / 3);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, area->mapToGlobal(at));
    QApplication::sendEvent(area, &click);
    pump();
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

// The marker text keeps a missing view apart from an empty one. The length is passed along, so
// zero bytes in the text survive.
std::string Program::viewBytes() const
{
    auto *view = dynamic_cast<MleView *>(viewWidget());
    if (!view)
        return "<no view>";
    const QByteArray exact = view->displayBreaks().exactRange(0, view->bytes().size());
    return std::string(exact.constData(), static_cast<std::size_t>(exact.size()));
}

void Program::setViewBytes(const std::string &bytes)
{
    auto *view = dynamic_cast<MleView *>(viewWidget());
    view->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    view->insertText(bytes.data(), bytes.size());
}

// Takes the first top-level window that is visible now but was not at the call, menus excepted; a
// dialog that exists but is hidden counts as new once shown. The stored pointers are only
// compared, so a window deleted meanwhile does no harm. Acts once, and stays armed until such a
// window comes.
void WhenModalShown(std::function<void(QWidget *)> action)
{
    QSet<QWidget *> before;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            before.insert(w);
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, before, action] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || before.contains(w) || qobject_cast<QMenu *>(w))
                continue;
            // Stopped before the action runs, because the action may start an event loop in which
            // the timer would fire again.
            timer->stop();
            timer->deleteLater();
            action(w);
            return;
        }
    });
    timer->start();
}

// One list and one timer serve the whole process. Each call empties the list, so the returned
// pointer stays valid but earlier records are gone. Once started, the timer goes on answering
// boxes in later tests as well.
std::vector<ShownBox> *RecordMessageBoxes()
{
    static std::vector<ShownBox> boxes;
    static QTimer *timer;
    boxes.clear();
    if (!timer) {
        timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                // Questions (more than one answer) are left to the test that expects
                // them; "Show Details..." answers nothing.
                if (!box || !box->isVisible() || box->property("recorded").toBool() ||
                    std::popcount(unsigned(box->standardButtons().toInt())) > 1)
                    continue;
                // Marked before the click, since a box still visible at the next tick would be
                // recorded a second time.
                box->setProperty("recorded", true);
                boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(),
                                 box->detailedText().toStdString()});
                // Without a default button the first standard one is clicked. A box with neither
                // is recorded but stays open.
                QAbstractButton *button = box->defaultButton();
                for (QAbstractButton *each : box->buttons())
                    if (!button && box->standardButton(each) != QMessageBox::NoButton)
                        button = each;
                if (button)
                    button->click();
            }
        });
        timer->start();
    }
    return &boxes;
}

void PressButton(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (Plain(button->text()) == text) {
            // Returns right after the click, which may have destroyed the dialog and the other
            // buttons in the list.
            button->click();
            return;
        }
}

void TypeInto(QWidget *field, const QString &text)
{
    field->setFocus();
    QTest::keyClicks(field, text);
}

void ComposeInto(QWidget *field, const QString &text)
{
    field->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(field, &commit);
}

// Blocks until the server has written a whole line or the pipe ends. The pipe ends when the server
// exits or could not be run, and display then stays empty.
XServer::XServer()
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        // The server ends with the process that started it, and holds none
        // of its other files open.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Descriptor 3 is the one named by -displayfd below. It must be in place before everything
        // from 4 up is closed.
        dup2(ready[1], 3);
        close_range(4, ~0U, 0);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        // _exit() skips the exit handlers and the stdio buffers copied from the test process.
        _exit(127);
    }
    // While this process held the write end, a server that failed would never bring the read below
    // to an end.
    close(ready[1]);
    // The server writes its display number and a line break once it takes
    // connections, maybe in more than one piece.
    std::string number;
    char piece[16];
    ssize_t n;
    while (pid > 0 && number.find('\n') == std::string::npos &&
           (n = read(ready[0], piece, sizeof piece)) > 0)
        number.append(piece, static_cast<size_t>(n));
    close(ready[0]);
    // "99" and a line break give ":99"; a number without its line break may be cut short and is
    // not used.
    if (number.find('\n') != std::string::npos)
        display = ":" + number.substr(0, number.find('\n'));
}

XServer::~XServer()
{
    // A failed pipe or fork leaves -1 here, and kill(-1) would signal every process this user may
    // signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

unsigned long AddressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // "VmSize:     2048 kB" gives 2048 * 1024 = 2097152: substr(7) drops the label, and stoul
    // skips the blanks and stops before the unit.
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoul(line.substr(7)) * 1024;
    return 0;
}

int ReportFailures(const ::testing::TestPartResultArray &failures)
{
    for (int i = 0; i < failures.size(); ++i) {
        const ::testing::TestPartResult &failure = failures.GetTestPartResult(i);
        std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?",
                     failure.line_number(), failure.message());
    }
    // The fresh run ends with _Exit(), which does not flush stdio.
    std::fflush(nullptr);
    return failures.size() == 0 ? 0 : 1;
}

// Call it once the file dialog is on screen; before that, the file dialog itself would be the
// first new window and be taken for the question. The text is matched anywhere in the caption
// after removing the mnemonic mark, so "&Yes" fits.
void ConfirmReplace()
{
    WhenModalShown([](QWidget *box) {
        for (QAbstractButton *button : box->findChildren<QAbstractButton *>())
            if (button->text().remove('&').contains(QRegularExpression("Yes|Replace")))
                return button->click();
    });
}
