// The real kelpbox binary on the X display: its window appears, a window
// manager's close request (WM_DELETE_WINDOW) ends it, with exit code 0.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Owns one connection to the display named by DISPLAY. xcb_connect reports failure through the
// connection's error state, not through a null pointer, so ok() must be asked before use; a failed
// connection still has to be disconnected.
struct XcbConnection {
    xcb_connection_t* c = nullptr;
    XcbConnection() { c = xcb_connect(nullptr, nullptr); }
    ~XcbConnection() {
        if (c)
            xcb_disconnect(c);
    }
    bool ok() const { return c && !xcb_connection_has_error(c); }
};

// The 0 lets the server create an atom that does not exist yet. XCB replies come from malloc,
// hence free as the deleter here and in the helpers below.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                         &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The length limit counts 4-byte units, so 256 reads up to 1024 bytes. A window that closes in the
// meantime gives no reply and an empty name. The value has no terminating zero, so its length is
// passed on.
QByteArray windowName(xcb_connection_t* c, xcb_window_t w) {
    auto cookie = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                          &std::free);
    if (!reply)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

bool isMapped(xcb_connection_t* c, xcb_window_t w) {
    auto cookie = xcb_get_window_attributes(c, w);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(c, cookie, nullptr), &std::free);
    // Viewable means that the window and all its ancestors are mapped; a window merely created
    // does not count.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

// A mapped top-level window with this title, or 0.
xcb_window_t findWindow(xcb_connection_t* c, const QByteArray& title) {
    // Only direct children of the first screen's root are looked at.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto cookie = xcb_query_tree(c, screen->root);
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(c, cookie, nullptr),
                                                                       &std::free);
    if (!tree)
        return 0;
    xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (windowName(c, children[i]) == title && isMapped(c, children[i]))
            return children[i];
    return 0;
}

// Plays the window manager's part: a WM_PROTOCOLS message whose first data item is
// WM_DELETE_WINDOW asks the program to close the window itself. With an empty event mask the
// server delivers it to the client that created the window.
void sendDeleteWindow(xcb_connection_t* c, xcb_window_t w) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // XCB buffers requests; without the flush the message could stay unsent while the test waits
    // for the process to end.
    xcb_flush(c);
}

} // namespace

TEST(AppSmoke, WindowAppearsAndClosesCleanly) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display (scripts/test.sh runs one)";
    XcbConnection x;
    ASSERT_TRUE(x.ok());

    // An empty home for the program, so no settings of the user are read or changed. Declared
    // before the process, it is deleted after the process object is gone.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    QProcess app;
    app.setProcessEnvironment(env);
    // The program's own output appears in the test log, which helps when the window never shows.
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(KELPBOX_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    xcb_window_t window = 0;
    // The condition also stores the window it finds, which the close request needs later.
    const bool appeared = QTest::qWaitFor([&] { return (window = findWindow(x.c, "Kelpbox")) != 0; }, 30000);
    // Killed before the assertion, which leaves the test at once when it fails; the same order is
    // used for the exit below.
    if (!appeared)
        app.kill();
    ASSERT_TRUE(appeared) << "no window titled Kelpbox";
    QTest::qWait(500); // let it draw once

    sendDeleteWindow(x.c, window);
    const bool ended = app.waitForFinished(15000);
    if (!ended)
        app.kill();
    ASSERT_TRUE(ended) << "the window closed but the process stayed";
    // Checked beside the exit code, because that code means nothing after a crash.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}
