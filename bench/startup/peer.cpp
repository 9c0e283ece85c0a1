// The peer of Gantrel's start-up: a plain Qt window with the same menu bar
// (read from the program's own menu resource), a QScintilla view in 8-point
// Courier, and the size Gantrel's frame first takes. Given a file, F5 shows
// its bytes in the view in one call, as the peer of a report timed from
// outside (bench/outside). Given --run TOOL, a report's menu item runs
// TOOL SWITCH, reads its output to the end and then shows it in one call.
#include "commands.h"
#include "os2.h"
#include "reports.h"

#include <Qsci/qsciscintilla.h>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QFile>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using RunItem = std::function<void(USHORT)>;

QString MenuText(PCSZ text)
{
    return QString::fromLatin1(text)
        .replace(QStringLiteral("&"), QStringLiteral("&&"))
        .replace(u'~', u'&');
}

void AddItems(QMenu *menu, const MENUTEMPLATE *tmpl, const RunItem &run)
{
    for (ULONG i = 0; i < tmpl->cItems; ++i) {
        const MENUITEMDEF &item = tmpl->items[i];
        if (item.afStyle & MIS_SEPARATOR) {
            menu->addSeparator();
        } else if (item.submenu) {
            AddItems(menu->addMenu(MenuText(item.text)), item.submenu, run);
        } else {
            QAction *action = menu->addAction(MenuText(item.text));
            if (run)
                QObject::connect(action, &QAction::triggered, [run, id = item.id] { run(id); });
        }
    }
}

void AddMenuBar(QMenuBar *bar, const MENUTEMPLATE *tmpl, const RunItem &run)
{
    for (ULONG i = 0; i < tmpl->cItems; ++i)
        AddItems(bar->addMenu(MenuText(tmpl->items[i].text)), tmpl->items[i].submenu, run);
}

void ShowText(QsciScintilla *view, const QByteArray &bytes)
{
    view->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    view->SendScintilla(QsciScintillaBase::SCI_ADDTEXT, static_cast<unsigned long>(bytes.size()),
                        bytes.constData());
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0);
}

// The tool's standard output, read to its end; the window waits meanwhile.
QByteArray RunTool(const std::string &tool, const char *reportSwitch)
{
    QByteArray bytes;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return bytes;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char *args[] = {const_cast<char *>(tool.c_str()), const_cast<char *>(reportSwitch), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc == 0) {
        char piece[65536];
        ssize_t n;
        while ((n = read(out[0], piece, sizeof piece)) != 0)
            if (n > 0)
                bytes.append(piece, n);
            else if (errno != EINTR)
                break;
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    return bytes;
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Gantrel peer");
    auto *view = new QsciScintilla;
    RunItem run;
    if (argc > 2 && !std::strcmp(argv[1], "--run")) {
        view->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0);
        run = [view, tool = std::string(argv[2])](USHORT id) {
            if (PCSZ reportSwitch = ReportSwitch(id))
                ShowText(view, RunTool(tool, reportSwitch));
        };
    }
    const void *menu = nullptr;
    if (DosGetResource(NULLHANDLE, RT_MENU, ID_MAINWND, &menu) == 0 && menu)
        AddMenuBar(window.menuBar(), static_cast<const MENUTEMPLATE *>(menu), run);
    QFont font("Courier", 8);
    font.setStyleHint(QFont::TypeWriter);
    view->setFont(font);
    window.setCentralWidget(view);
    QSize avail = app.primaryScreen()->availableGeometry().size();
    window.resize(QSize(std::max(avail.width() * 3 / 5, 640), std::max(avail.height() * 3 / 5, 480))
                      .boundedTo(avail));
    if (argc == 2) {
        const QString file = QString::fromLocal8Bit(argv[1]);
        view->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0);
        QObject::connect(new QShortcut(Qt::Key_F5, &window), &QShortcut::activated, [view, file] {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly))
                return;
            ShowText(view, in.readAll());
        });
    }
    window.show();
    return app.exec();
}
