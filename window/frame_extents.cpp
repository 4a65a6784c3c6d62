/*
 * Asks an X11 window manager how wide a frame it will draw round a window that is not shown yet,
 * and works out where that frame's outer corner goes to centre the window. AskFrameExtents first
 * checks that a manager runs and lists the frame-extents request among the names it supports,
 * reading properties through Cardinals with atoms fetched together by Atoms. It then sends the
 * request to the root window and polls the window's own _NET_FRAME_EXTENTS property until the
 * manager sets it or the wait runs out. CentredFramePosition takes the margins this gives. Every
 * reply xcb allocates is held in Owned, so each return path frees it.
 */
#include "window/frame_extents.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace tallimor {

namespace {

// A reply xcb hands over with malloc, freed with std::free when the pointer goes out of scope.
template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// The atoms of the names, asked for all at once: one wait for the server, not one a name.
template <std::size_t N>
std::array<xcb_atom_t, N> Atoms(xcb_connection_t *connection, const std::array<const char *, N> &names)
{
    std::array<xcb_intern_atom_cookie_t, N> asked{};
    // only_if_exists is 1, so a name the server has never interned comes back as XCB_ATOM_NONE
    // rather than being made.
    for (std::size_t i = 0; i < N; ++i)
        asked[i] = xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, N> atoms{};
    for (std::size_t i = 0; i < N; ++i) {
        const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, asked[i], nullptr),
                                                   &std::free);
        // A failed reply also gives XCB_ATOM_NONE, which the caller reads as no answer.
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return atoms;
}

// The 32-bit values of a property, or nothing where it is not set.
std::optional<std::vector<uint32_t>> Cardinals(xcb_connection_t *connection, xcb_window_t window,
                                               xcb_atom_t property, xcb_atom_t type, uint32_t count)
{
    // Reads from offset 0 for at most `count` 32-bit units, without deleting the property; the
    // type is asked for, so a property of another type returns no value.
    const Owned<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, count),
                               nullptr),
        &std::free);
    // An unset property comes back with type XCB_ATOM_NONE and format 0, so this test also covers
    // absence.
    if (!reply || reply->format != 32 || reply->type != type)
        return std::nullopt;
    const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes; the 16 bytes of a set _NET_FRAME_EXTENTS give 4 values.
    const int length = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<uint32_t>(values, values + length);
}

}  // namespace

std::optional<QMargins> AskFrameExtents(QWidget &window, std::chrono::milliseconds wait)
{
    // Only the X11 platform has this interface, so on Wayland the function gives nothing at once.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t *connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    // The tree query is sent before the atom requests, so its reply comes in the same wait; only
    // its root is used.
    const xcb_query_tree_cookie_t treeAsked = xcb_query_tree(connection, id);
    // A manager runs when the window it names as its own names itself back; it answers the
    // question only when it says it does.
    const auto [check, supported, request, extents] = Atoms<4>(
        connection,
        {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS"});
    const Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, treeAsked, nullptr),
                                             &std::free);
    if (!tree)
        return std::nullopt;
    const xcb_window_t root = tree->root;
    // An atom still XCB_ATOM_NONE means nothing on the server has used that name, so no manager
    // can answer.
    if (!check || !supported || !request || !extents)
        return std::nullopt;
    const auto manager = Cardinals(connection, root, check, XCB_ATOM_WINDOW, 1);
    if (!manager || manager->empty())
        return std::nullopt;
    const auto itself = Cardinals(connection, manager->front(), check, XCB_ATOM_WINDOW, 1);
    if (!itself || itself->empty() || itself->front() != manager->front())
        return std::nullopt;
    // At most 4096 atoms are read; a request atom listed beyond them is not found.
    const auto atoms = Cardinals(connection, root, supported, XCB_ATOM_ATOM, 4096);
    if (!atoms || std::find(atoms->begin(), atoms->end(), request) == atoms->end())
        return std::nullopt;

    // The data words stay zero; `window` names the window whose frame is asked for.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    // Sent to the root with the substructure masks, so the manager that holds redirect on the root
    // receives it.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    // The request must leave the client's buffer before the property is polled.
    xcb_flush(connection);

    // The property is read at least once, even with a zero wait; each later pass costs one round
    // trip and a 5 ms sleep.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (const auto widths = Cardinals(connection, id, extents, XCB_ATOM_CARDINAL, 4);
            widths && widths->size() == 4) {
            // left, right, top, bottom, in the screen's pixels
            const qreal ratio = window.devicePixelRatioF();
            // Rounds to the nearest logical pixel: 5 device pixels at ratio 2 give 2.5 + 0.5, so
            // 3.
            auto logical = [ratio](uint32_t pixels) { return static_cast<int>(pixels / ratio + 0.5); };
            // The property holds left, right, top, bottom, while QMargins takes left, top, right,
            // bottom, hence indices 0, 2, 1, 3.
            return QMargins(logical((*widths)[0]), logical((*widths)[2]), logical((*widths)[1]),
                            logical((*widths)[3]));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QPoint CentredFramePosition(const QRect &screen, const QSize &client, const QMargins &frame)
{
    // Screen 1920×1080 at 0,0, client 800×600 and frame left 2, top 30, right 2, bottom 2 give an
    // outer 804×632 and a corner at 558,224; a window larger than the screen starts before its
    // edge, its overflow split in two.
    const int outerWidth = client.width() + frame.left() + frame.right();
    const int outerHeight = client.height() + frame.top() + frame.bottom();
    return QPoint(screen.left() + (screen.width() - outerWidth) / 2,
                  screen.top() + (screen.height() - outerHeight) / 2);
}

}  // namespace tallimor
