// An X client that times a program from outside: keys through XTEST, the
// program's paints as DAMAGE, its answers to _NET_WM_PING.
#include "xtimer.h"

#include <xcb/damage.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double PingSpacing = 5;  // ms between an answer and the next ping
constexpr double GiveUp = 60000;  // ms: a program that never settles

const std::map<std::string, uint32_t> KeySyms = {
    {"Return", 0xff0d}, {"Escape", 0xff1b}, {"BackSpace", 0xff08}, {"Home", 0xff50},
    {"Left", 0xff51},   {"Up", 0xff52},     {"Right", 0xff53},     {"Down", 0xff54},
    {"End", 0xff57},    {"F5", 0xffc2},     {"Shift_L", 0xffe1},   {"Control_L", 0xffe3},
    {"Alt_L", 0xffe9},
};

uint32_t KeySym(const std::string &name)
{
    auto it = KeySyms.find(name);
    if (it != KeySyms.end())
        return it->second;
    // Latin-1 keysyms equal their character codes, so "x" gives 0x78; an unknown longer name gives
    // 0.
    return name.size() == 1 ? static_cast<unsigned char>(name[0]) : 0;
}

xcb_atom_t Atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : 0;
    free(reply);
    return atom;
}

std::string WindowName(xcb_connection_t *c, xcb_window_t window)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr);
    std::string name;
    if (reply)
        name.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    free(reply);
    return name;
}

}  // namespace

double OutsideNow()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

XTimer::XTimer(const std::string &display)
{
    conn_ = xcb_connect(display.c_str(), nullptr);
    // A failed xcb_connect still returns an object to disconnect; null then tells connected() and
    // the destructor.
    if (xcb_connection_has_error(conn_)) {
        xcb_disconnect(conn_);
        conn_ = nullptr;
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    // DAMAGE wants its version negotiated before other requests of the extension; the reply itself
    // is not needed.
    free(xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr));
    damageEvent_ = xcb_get_extension_data(conn_, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    protocols_ = Atom(conn_, "WM_PROTOCOLS");
    pingAtom_ = Atom(conn_, "_NET_WM_PING");
    // Maps of new windows (a dialog, a box) and the answers to pings.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
}

XTimer::~XTimer()
{
    if (conn_)
        xcb_disconnect(conn_);
}

void XTimer::watch(xcb_window_t window)
{
    // A window can be mapped more than once, and a second damage object on it would report its
    // changes twice.
    if (std::find(watched_.begin(), watched_.end(), window) != watched_.end())
        return;
    watched_.push_back(window);
    // Raw rectangles keep arriving without the damage having to be subtracted in between.
    xcb_damage_create(conn_, xcb_generate_id(conn_), window,
                      XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
}

bool XTimer::attach(const std::string &prefix, int timeoutMs)
{
    const double until = OutsideNow() + timeoutMs;
    while (OutsideNow() < until) {
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        const int count = tree ? xcb_query_tree_children_length(tree) : 0;
        xcb_window_t *children = tree ? xcb_query_tree_children(tree) : nullptr;
        // The window may exist before it is named or mapped, so the search repeats every 50 ms
        // until a child of the root passes both tests.
        for (int i = 0; i < count && !window_; ++i)
            if (WindowName(conn_, children[i]).rfind(prefix, 0) == 0) {
                xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                    conn_, xcb_get_window_attributes(conn_, children[i]), nullptr);
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    window_ = children[i];
                free(attributes);
            }
        free(tree);
        if (window_) {
            xcb_get_geometry_reply_t *geometry =
                xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window_), nullptr);
            area_ = geometry ? geometry->width * geometry->height : 0;
            free(geometry);
            watch(window_);
            // XTEST keys go to whichever window has the focus. The settle below keeps the paints
            // of startup out of the first timed key.
            xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
            xcb_flush(conn_);
            settle();
            return true;
        }
        usleep(50000);
    }
    return false;
}

void XTimer::fakeKey(const std::string &name, bool press)
{
    const uint32_t sym = KeySym(name);
    const xcb_setup_t *setup = xcb_get_setup(conn_);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *map = xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, static_cast<xcb_keycode_t>(first), count), nullptr);
    if (!map)
        return;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
    const int per = map->keysyms_per_keycode;
    // Keysyms lie in rows of per entries, one row a keycode, and only the first column, the
    // unshifted one, is searched. With first 8 and per 7, a match at code 45 is syms[315] and
    // sends keycode 53.
    for (int code = 0; code < count; ++code)
        if (syms[code * per] == sym) {
            xcb_test_fake_input(conn_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                                static_cast<uint8_t>(first + code), XCB_CURRENT_TIME, XCB_NONE, 0,
                                0, 0);
            break;
        }
    free(map);
}

void XTimer::ping()
{
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = protocols_;
    message.data.data32[0] = pingAtom_;
    // The protocol's timestamp slot carries a serial, which the program sends back unchanged, so
    // waitSettled can match an answer to the latest ping.
    message.data.data32[1] = ++pingSerial_;
    message.data.data32[2] = window_;
    xcb_send_event(conn_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(conn_);
    pingSent_ = OutsideNow();
}

// Sleeps in poll and drains events in turn, with at most one ping outstanding. Times count from
// start; a field stays -1 when no such change came.
Timing XTimer::waitSettled(double start, int quietMs)
{
    Timing timing;
    double lastChange = start, nextPing = start, lastAnswer = -1;
    // Drops a ping left over from an earlier wait: its late answer fails the check on pingSent_ or
    // on the serial.
    pingSent_ = -1;
    for (;;) {
        // Settled: nothing changed for a while, and the program answered
        // since, so it is not busy with something it has yet to paint.
        const double now = OutsideNow();
        // With quietMs 300 and the last change at 120, the wait can end from 420 on: an answer at
        // 416 is recent enough, but one at 360 is over 50 ms old, and the program may have become
        // busy since.
        if ((now >= lastChange + quietMs && lastAnswer > lastChange && lastAnswer >= now - 50) ||
            now >= start + GiveUp)
            break;
        if (pingSent_ < 0 && now >= nextPing)
            ping();
        double wake = lastChange + quietMs;
        if (pingSent_ < 0)
            wake = std::min(wake, nextPing);
        pollfd fd = {xcb_get_file_descriptor(conn_), POLLIN, 0};
        // The cast drops the fraction and the 1 makes up for it: with 2.4 ms left it sleeps 3,
        // instead of waking early.
        poll(&fd, 1, std::max(0, static_cast<int>(wake - OutsideNow()) + 1));
        while (xcb_generic_event_t *event = xcb_poll_for_event(conn_)) {
            const double at = OutsideNow();
            // The top bit marks events sent with SendEvent, as ping answers are; without the mask
            // they would not match XCB_CLIENT_MESSAGE.
            const uint8_t type = event->response_type & 0x7f;
            if (type == damageEvent_) {
                const auto *damage = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                // One rectangle must cover half the attached window by itself. For 800 by 600,
                // area_ is 480000 and a rectangle of 800 by 300 just counts; paints in other
                // windows do not.
                if (damage->drawable == window_ &&
                    2 * damage->area.width * damage->area.height >= area_) {
                    if (timing.firstFull < 0)
                        timing.firstFull = at - start;
                    timing.lastFull = at - start;
                }
                lastChange = at;
                if (timing.first < 0)
                    timing.first = at - start;
                timing.painted = at - start;
            } else if (type == XCB_MAP_NOTIFY) {
                watch(reinterpret_cast<xcb_map_notify_event_t *>(event)->window);
            } else if (type == XCB_CLIENT_MESSAGE) {
                const auto *answer = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (answer->data.data32[0] == pingAtom_ && answer->data.data32[1] == pingSerial_ &&
                    pingSent_ >= 0) {
                    timing.longestUnanswered = std::max(timing.longestUnanswered, at - pingSent_);
                    pingSent_ = -1;
                    lastAnswer = at;
                    nextPing = at + PingSpacing;
                }
            }
            free(event);
        }
        // Sends the damage requests that watch only buffered, before the next poll sleeps.
        xcb_flush(conn_);
    }
    // A ping still open at the end counts with its wait so far, so a hung program shows a long
    // time instead of 0.
    if (pingSent_ >= 0)
        timing.longestUnanswered = std::max(timing.longestUnanswered, OutsideNow() - pingSent_);
    return timing;
}

Timing XTimer::key(const std::string &keysym, const std::vector<std::string> &modifiers,
                   int quietMs)
{
    // Lets earlier paints finish, so they are not charged to this key. The clock starts before the
    // presses, so fakeKey's round trips to the server are included.
    settle(50);
    const double start = OutsideNow();
    for (const std::string &modifier : modifiers)
        fakeKey(modifier, true);
    fakeKey(keysym, true);
    fakeKey(keysym, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        fakeKey(*it, false);
    xcb_flush(conn_);
    return waitSettled(start, quietMs);
}

void XTimer::type(const std::string &letters)
{
    for (char letter : letters) {
        fakeKey(std::string(1, letter), true);
        fakeKey(std::string(1, letter), false);
        xcb_flush(conn_);
        waitSettled(OutsideNow(), 30);
    }
    settle();
}

void XTimer::settle(int quietMs)
{
    // Quiet counts from this call, so even an idle program costs the full quietMs.
    waitSettled(OutsideNow(), quietMs);
}
