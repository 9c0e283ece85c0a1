// Display probing: whether the display Qt would open can be opened, asked
// before Qt is started, which would end the process without a word.
#include "display.h"

#include <cstdlib>
#include <cstring>
#include <string>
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

std::string WinpWhyNoDisplay()
{
    const char *platform = getenv("QT_QPA_PLATFORM");
    const std::string chosen = platform ? platform : "";
    const bool x11 = chosen.empty() || chosen.rfind("xcb", 0) == 0;
    const bool wayland = chosen.empty() || chosen.rfind("wayland", 0) == 0;
    if (!x11 && !wayland)
        return {};  // offscreen, vnc...: nothing to open beforehand
    const char *display = getenv("DISPLAY");
    const char *waylandDisplay = getenv("WAYLAND_DISPLAY");
    const bool hasX11 = x11 && display && *display;
    const bool hasWayland = wayland && waylandDisplay && *waylandDisplay;
    if (!hasX11 && !hasWayland)
        return wayland
            ? (x11 ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : "WAYLAND_DISPLAY is not set")
            : "DISPLAY is not set";
    if ((hasX11 && CanOpenX11()) || (hasWayland && CanOpenWayland()))
        return {};
    return std::string("cannot open display ") + (hasX11 ? display : waylandDisplay);
}
