// Timing a program from outside it, as a user sees it: an X client on a
// private Xvfb presses keys through XTEST and watches the DAMAGE of every
// window the program maps, until its windows stop changing; meanwhile it
// pings the program's window (_NET_WM_PING) to find the longest time the
// program left the window system unanswered.
#pragma once
#include "xserver.h"

#include <xcb/xcb.h>

#include <string>
#include <vector>

struct Timing {
    double first = -1;  // to the first change, ms
    double painted = -1;  // to the last change before the windows settled, ms
    double firstFull = -1;  // to the first change of half the attached window or more, ms
    double lastFull = -1;  // to the last such change, ms
    double longestUnanswered = 0;  // the longest a ping waited for its answer, ms
};

class XTimer {
public:
    explicit XTimer(const std::string &display);
    ~XTimer();
    bool connected() const { return conn_ != nullptr; }

    // Waits for a top-level window whose name starts with prefix, watches it
    // and gives it the focus; false after timeoutMs.
    bool attach(const std::string &prefix, int timeoutMs = 20000);
    // Presses and releases a key ("Return", "x", "Right"), with modifiers
    // held ("Control_L"), and times it until nothing changed for quietMs.
    Timing key(const std::string &keysym, const std::vector<std::string> &modifiers = {},
               int quietMs = 300);
    // Types a text of plain letters and waits until the windows settle.
    void type(const std::string &letters);
    // Waits until nothing changed for quietMs.
    void settle(int quietMs = 300);

private:
    void fakeKey(const std::string &keysym, bool press);
    Timing waitSettled(double start, int quietMs);
    void watch(xcb_window_t window);
    void ping();

    xcb_connection_t *conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
    int area_ = 0;  // the attached window's, in pixels
    uint8_t damageEvent_ = 0;
    xcb_atom_t protocols_ = 0, pingAtom_ = 0;
    std::vector<xcb_window_t> watched_;
    uint32_t pingSerial_ = 0;
    double pingSent_ = -1;  // when the unanswered ping went, or -1
};

// Milliseconds on a steady clock.
double OutsideNow();
