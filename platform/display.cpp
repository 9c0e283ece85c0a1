// Display probing: whether the platform Qt would start has its plugin and a
// display that can be opened, asked before Qt is started, which would end
// the process without a word.
#include "display.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

// The trial connection stays open until Qt has its own: a server whose last
// client leaves resets itself and refuses connections meanwhile.
static xcb_connection_t *TrialConnection;

static bool CanOpenX11()
{
    int screen = 0;
    TrialConnection = xcb_connect(nullptr, &screen);
    return TrialConnection && xcb_connection_has_error(TrialConnection) == 0;
}

void WinpCloseTrialConnection()
{
    if (TrialConnection)
        xcb_disconnect(TrialConnection);
    TrialConnection = nullptr;
}

static bool CanOpenWayland()
{
    const char *name = getenv("WAYLAND_DISPLAY");
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (!name || !*name || (name[0] != '/' && (!runtime || !*runtime)))
        return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = name[0] == '/' ? name : std::string(runtime) + '/' + name;
    if (path.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok =
        fd != -1 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd != -1)
        close(fd);
    return ok;
}

static std::string Variable(const char *name)
{
    const char *value = getenv(name);
    return value ? value : "";
}

// The platforms Qt tries, in order: QT_QPA_PLATFORM's list, else its default,
// which a Wayland session other than GNOME's turns to Wayland. Arguments
// after ':' are Qt's.
static std::vector<std::string> ChosenPlatforms()
{
    std::string list = Variable("QT_QPA_PLATFORM");
    if (list.empty()) {
        const char *session = getenv("XDG_SESSION_TYPE");
        const std::string desktop =
            Variable("XDG_CURRENT_DESKTOP") + ":" + Variable("XDG_SESSION_DESKTOP");
        const bool gnome = QString::fromStdString(desktop).contains("gnome", Qt::CaseInsensitive);
        list = session && strcmp(session, "wayland") == 0 && !gnome ? "wayland" : "xcb";
    }
    std::vector<std::string> names;
    for (const QString &entry : QString::fromStdString(list).split(';', Qt::SkipEmptyParts))
        names.push_back(entry.section(':', 0, 0).trimmed().toStdString());
    return names;
}

// Whether the plugin file declares the platform's name; it is loaded if so.
static bool DeclaresPlatform(QPluginLoader &plugin, const std::string &name)
{
    const QJsonArray keys = plugin.metaData().value("MetaData").toObject().value("Keys").toArray();
    for (const QJsonValue &key : keys)
        if (key.toString().compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Why Qt could not start the platform's plugin, or empty when it can: the
// plugin is looked up by the names it declares, where Qt looks, and loaded.
// The file named after the platform is read first; the others only when it
// is not the one.
static std::string WhyNoPlugin(const std::string &name)
{
    QStringList folders;
    if (const char *own = getenv("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders += QString::fromLocal8Bit(own).split(':', Qt::SkipEmptyParts);
    for (const QString &path : QCoreApplication::libraryPaths())
        folders += path + "/platforms";
    const QString usual = "libq" + QString::fromStdString(name) + ".so";
    for (const QString &folder : folders) {
        const QDir dir(folder);
        QStringList files = dir.entryList(QDir::Files);
        if (files.removeOne(usual))
            files.prepend(usual);
        for (const QString &file : files) {
            QPluginLoader plugin(dir.filePath(file));
            if (!DeclaresPlatform(plugin, name))
                continue;
            if (plugin.load())
                return {};
            return "the Qt platform plugin \"" + name +
                "\" cannot be loaded: " + plugin.errorString().toStdString();
        }
    }
    return "Qt has no platform plugin \"" + name + "\"" +
        (name.rfind("wayland", 0) == 0 ? " (Debian's qt6-wayland package has it)" : "");
}

// Why the platform's display cannot be opened, or empty when it can or when
// the platform needs none (offscreen, vnc...).
static std::string WhyNoDisplayFor(const std::string &name)
{
    if (name == "xcb") {
        const char *display = getenv("DISPLAY");
        if (!display || !*display)
            return "DISPLAY is not set";
        return CanOpenX11() ? "" : std::string("cannot open display ") + display;
    }
    if (name.rfind("wayland", 0) == 0) {
        const char *display = getenv("WAYLAND_DISPLAY");
        if (!display || !*display)
            return "WAYLAND_DISPLAY is not set";
        return CanOpenWayland() ? "" : std::string("cannot open display ") + display;
    }
    return {};
}

std::string WinpWhyNoDisplay()
{
    const std::vector<std::string> platforms = ChosenPlatforms();
    std::string first;
    for (const std::string &name : platforms) {
        std::string why = WhyNoDisplayFor(name);
        if (why.empty())
            why = WhyNoPlugin(name);
        if (why.empty())
            return {};
        WinpCloseTrialConnection();
        if (first.empty())
            first = why;
    }
    return platforms.empty() ? "QT_QPA_PLATFORM names no platform" : first;
}
