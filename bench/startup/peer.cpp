// The peer of Gantrel's start-up: a plain Qt window with the same menu bar
// (read from the program's own menu resource), a QScintilla view in 8-point
// Courier, and the size Gantrel's frame first takes. Given a file, F5 shows
// its bytes in the view in one call, as the peer of a report timed from
// outside (bench/outside).
#include "commands.h"
#include "os2.h"

#include <Qsci/qsciscintilla.h>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QFile>
#include <QScreen>
#include <QShortcut>

#include <algorithm>

namespace {

QString MenuText(PCSZ text)
{
    return QString::fromLatin1(text)
        .replace(QStringLiteral("&"), QStringLiteral("&&"))
        .replace(u'~', u'&');
}

void AddItems(QMenu *menu, const MENUTEMPLATE *tmpl)
{
    for (ULONG i = 0; i < tmpl->cItems; ++i) {
        const MENUITEMDEF &item = tmpl->items[i];
        if (item.afStyle & MIS_SEPARATOR)
            menu->addSeparator();
        else if (item.submenu)
            AddItems(menu->addMenu(MenuText(item.text)), item.submenu);
        else
            menu->addAction(MenuText(item.text));
    }
}

void AddMenuBar(QMenuBar *bar, const MENUTEMPLATE *tmpl)
{
    for (ULONG i = 0; i < tmpl->cItems; ++i)
        AddItems(bar->addMenu(MenuText(tmpl->items[i].text)), tmpl->items[i].submenu);
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Gantrel peer");
    const void *menu = nullptr;
    if (DosGetResource(NULLHANDLE, RT_MENU, ID_MAINWND, &menu) == 0 && menu)
        AddMenuBar(window.menuBar(), static_cast<const MENUTEMPLATE *>(menu));
    auto *view = new QsciScintilla;
    QFont font("Courier", 8);
    font.setStyleHint(QFont::TypeWriter);
    view->setFont(font);
    window.setCentralWidget(view);
    QSize avail = app.primaryScreen()->availableGeometry().size();
    window.resize(QSize(std::max(avail.width() * 3 / 5, 640), std::max(avail.height() * 3 / 5, 480))
                      .boundedTo(avail));
    if (argc > 1) {
        const QString file = QString::fromLocal8Bit(argv[1]);
        view->SendScintilla(QsciScintillaBase::SCI_SETMODEVENTMASK, 0);
        QObject::connect(new QShortcut(Qt::Key_F5, &window), &QShortcut::activated, [view, file] {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly))
                return;
            const QByteArray bytes = in.readAll();
            view->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
            view->SendScintilla(QsciScintillaBase::SCI_ADDTEXT,
                                static_cast<unsigned long>(bytes.size()), bytes.constData());
            view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0);
        });
    }
    window.show();
    return app.exec();
}
