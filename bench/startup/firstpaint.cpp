// Preloaded into a program whose start-up is timed. On the first paint of a
// QScintilla view it writes the CLOCK_MONOTONIC time in nanoseconds to the
// descriptor that FIRSTPAINT_FD names, and ends the process. Under X the time
// is taken once the X server has the painted frame.
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

int MarkFd = -1;

void MarkPainted()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() == u"xcb" && x11 && x11->connection()) {
        // A round trip: the server has handled every request sent before it.
        xcb_connection_t *c = x11->connection();
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    dprintf(MarkFd, "%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
    _exit(0);
}

class FirstPaintFilter : public QObject {
public:
    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen && IsScintillaView(obj)) {
            seen = true;
            // After this paint pass, which flushes the frame it belongs to.
            QTimer::singleShot(0, qApp, MarkPainted);
        }
        return false;
    }

private:
    static bool IsScintillaView(QObject *obj)
    {
        auto *area = qobject_cast<QAbstractScrollArea *>(obj->parent());
        return area && area->inherits("QsciScintillaBase") && area->viewport() == obj;
    }
    bool seen = false;
};

void InstallFirstPaintFilter()
{
    const char *fd = getenv("FIRSTPAINT_FD");
    if (!fd || !qApp)
        return;
    MarkFd = atoi(fd);
    qApp->installEventFilter(new FirstPaintFilter);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallFirstPaintFilter)
