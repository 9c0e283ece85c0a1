// Pointers: the system arrow, text and wait pointers, the pointer's
// visibility level, system values, and icons built from RT_POINTER resources.
#include "window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QInputDevice>
#include <QPixmap>
#include <QScreen>
#include <map>
#include <optional>

namespace {

// Keeps the program's pointers and icons and shows the current pointer through Qt's override
// cursor. Handles are plain numbers in two ranges, one for the system pointers and one for
// positions in Icons. WinSetPointer and WinShowPointer change the shared pointer and level, then
// call ApplyPointer to bring the screen in line. Icons are built from resources on first request
// and kept until WinpResetPointers, after which earlier icon handles no longer hold.
constexpr HPOINTER SysPointerBase = 0x7F00;  // + SPTR_*
constexpr HPOINTER IconBase = 0x6000;  // + index into Icons
// Keeps the two handle ranges apart: the last icon handle is 0x6000 + 0x0EFF = 0x6EFF, below
// 0x7F00.
constexpr ULONG MaxIcons = 0x0F00;

struct ICON {
    ULONG resourceId;
    QIcon icon;
};
// Handles are positions in this list, so entries may only be appended; removing or reordering one
// would make handles name other icons.
std::vector<ICON> Icons;

HPOINTER CurrentPointer = SysPointerBase + SPTR_ARROW;
LONG PointerLevel = 0;  // hidden while above zero
// Set once ApplyPointer has pushed an override cursor, so that the next change replaces it instead
// of pushing another.
bool OwnOverride = false;

// The sixteen standard colours, '0' to 'f'.
constexpr QRgb StandardColours[16] = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF,
};

// For example 'c' gives 12, a light red in the table. Any character that is not a hexadecimal
// digit gives -1, which ImageOf leaves transparent.
int ColourIndex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QImage ImageOf(const ICONIMAGE &image)
{
    QImage out(image.cx, image.cy, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and those that no row reaches must come out
    // transparent.
    out.fill(Qt::transparent);
    for (int y = 0; y < image.cy; ++y) {
        const char *row = image.rows[y];
        // A null row ends the picture early; a row's own zero byte ends just that row.
        if (!row)
            break;
        for (int x = 0; x < image.cx && row[x]; ++x) {
            int c = ColourIndex(row[x]);
            if (c >= 0)
                out.setPixel(x, y, StandardColours[c]);
        }
    }
    return out;
}

QIcon BuildIcon(const ICONTEMPLATE &tpl)
{
    // One image per size; a colour image beats a monochrome one.
    std::map<std::pair<int, int>, const ICONIMAGE *> best;
    for (ULONG i = 0; i < tpl.cImages; ++i) {
        const ICONIMAGE &image = tpl.images[i];
        if (image.cx == 0 || image.cy == 0 || !image.rows)
            continue;
        // A size seen for the first time gets a null slot, hence the null test below. On equal bit
        // counts the earlier image stays.
        auto &slot = best[{image.cx, image.cy}];
        if (!slot || image.cBitCount > slot->cBitCount)
            slot = &image;
    }
    QIcon icon;
    for (auto &[size, image] : best)
        icon.addPixmap(QPixmap::fromImage(ImageOf(*image)));
    return icon;
}

bool IsSysPointer(HPOINTER hptr)
{
    return hptr >= SysPointerBase + SPTR_ARROW && hptr <= SysPointerBase + SPTR_WAIT;
}

// An empty result means no override at all, so widgets show their own cursors. This holds for the
// arrow and for handles without an icon.
std::optional<QCursor> CursorOf(HPOINTER hptr)
{
    switch (hptr - SysPointerBase) {
    case SPTR_ARROW: return std::nullopt;
    case SPTR_TEXT: return QCursor(Qt::IBeamCursor);
    case SPTR_WAIT: return QCursor(Qt::WaitCursor);
    }
    QIcon icon = WinpIcon(hptr);
    if (icon.isNull())
        return std::nullopt;
    // With no hot spot given, Qt uses the centre of the pixmap.
    return QCursor(icon.pixmap(32, 32));
}

void RestoreAllOverrides()
{
    // Qt keeps override cursors on a stack, and this empties it, including cursors pushed by other
    // code.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    OwnOverride = false;
}

// One override cursor of ours at most: blank while hidden, else the pointer set.
void ApplyPointer()
{
    if (!QGuiApplication::instance())
        return;
    std::optional<QCursor> desired;
    if (PointerLevel > 0)
        desired = QCursor(Qt::BlankCursor);
    else
        desired = CursorOf(CurrentPointer);
    if (!desired) {
        RestoreAllOverrides();
    } else if (OwnOverride && QGuiApplication::overrideCursor()) {
        // Replaces the top of the stack in place; pushing on each call would leave old cursors
        // underneath.
        QGuiApplication::changeOverrideCursor(*desired);
    } else {
        QGuiApplication::setOverrideCursor(*desired);
        OwnOverride = true;
    }
}

bool MousePresent()
{
    QString platform = QGuiApplication::platformName();
    if (platform == u"offscreen" || platform == u"minimal")
        return false;
    const auto devices = QInputDevice::devices();
    if (devices.isEmpty())
        return true;  // the platform does not tell: a windowing system has a pointer
    for (const QInputDevice *device : devices)
        if (device->type() == QInputDevice::DeviceType::Mouse ||
            device->type() == QInputDevice::DeviceType::TouchPad)
            return true;
    return false;
}

}  // namespace

HPOINTER WinpLoadIcon(ULONG idIcon)
{
    // An id loaded before gives its existing handle, so repeated calls neither rebuild the icon
    // nor use up places.
    for (std::size_t i = 0; i < Icons.size(); ++i)
        if (Icons[i].resourceId == idIcon)
            return IconBase + HPOINTER(i);
    const void *data = nullptr;
    if (DosGetResource(NULLHANDLE, RT_POINTER, idIcon, &data) != 0 || !data ||
        Icons.size() >= MaxIcons)
        return NULLHANDLE;
    QIcon icon = BuildIcon(*static_cast<const ICONTEMPLATE *>(data));
    // An icon without one usable image is refused and not stored, so a later call tries again.
    if (icon.isNull())
        return NULLHANDLE;
    Icons.push_back({idIcon, icon});
    return IconBase + HPOINTER(Icons.size() - 1);
}

QIcon WinpIcon(HPOINTER hptr)
{
    // The lower bound is tested first to keep the subtraction from going below zero. System
    // pointers lie beyond the largest possible index and give an empty icon.
    if (hptr < IconBase || hptr - IconBase >= Icons.size())
        return {};
    return Icons[hptr - IconBase].icon;
}

void WinpResetPointers()
{
    if (QGuiApplication::instance())
        RestoreAllOverrides();
    OwnOverride = false;
    PointerLevel = 0;
    // The current pointer may be one of the icons about to be cleared, so it goes back to the
    // arrow.
    CurrentPointer = SysPointerBase + SPTR_ARROW;
    Icons.clear();
}

HPOINTER APIENTRY WinQuerySysPointer(HWND, LONG iptr, BOOL)
{
    if (iptr < SPTR_ARROW || iptr > SPTR_WAIT)
        return NULLHANDLE;
    return SysPointerBase + HPOINTER(iptr);
}

BOOL APIENTRY WinSetPointer(HWND, HPOINTER hptrNew)
{
    // A refused handle leaves the current pointer as it was.
    if (!QGuiApplication::instance() || (!IsSysPointer(hptrNew) && WinpIcon(hptrNew).isNull()))
        return FALSE;
    CurrentPointer = hptrNew;
    ApplyPointer();
    return TRUE;
}

HPOINTER APIENTRY WinQueryPointer(HWND)
{
    return CurrentPointer;
}

BOOL APIENTRY WinShowPointer(HWND, BOOL fShow)
{
    if (!QGuiApplication::instance())
        return FALSE;
    // Calls nest: after two hides from level 0, one show leaves the level at 1 and the pointer
    // still hidden.
    PointerLevel += fShow ? -1 : 1;
    ApplyPointer();
    return TRUE;
}

LONG APIENTRY WinQuerySysValue(HWND, LONG iSysValue)
{
    if (!QGuiApplication::instance())
        return 0;
    QScreen *screen = QGuiApplication::primaryScreen();
    switch (iSysValue) {
    case SV_MOUSEPRESENT: return MousePresent() ? 1 : 0;
    case SV_POINTERLEVEL: return PointerLevel;
    case SV_CXSCREEN: return screen ? screen->geometry().width() : 0;
    case SV_CYSCREEN: return screen ? screen->geometry().height() : 0;
    default: return 0;
    }
}
