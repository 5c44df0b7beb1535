/*
 * Gives the tests two ways to drive and observe windows on an X server: through Qt for widgets of
 * this process, and through raw xcb requests for windows of other programs. The xcb half borrows
 * Qt's own connection, so a QApplication has to exist first. Reads go through Atom, Property and
 * Words, each answer costing a round trip. Requests to the window manager go through SendToRoot,
 * and input as from real devices through FakeInput. Without an X11 connection the xcb functions
 * return false, empty or 0, or do nothing.
 */
#include "screen_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstring>
#include <map>

#include "qt_threads_at_exit.h"

namespace {

// The suite's own Qt threads leave before its end too, as the utility's do;
// registered before main, so after Qt's own end at exit.
const bool waitsForQtThreads = (batchscan::WaitForQtThreadsAtExit(), true);

}  // namespace

namespace xscreen {

// The condition is tested before the clock, so one that already holds succeeds even with no time
// left. A condition that stays false makes this a pause that keeps the event loop running.
bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // The tick wakes the wait below, for a condition that no event of this
    // process announces (a file another program writes, a child's end).
    QTimer tick;
    // The tick also bounds the sleep: without it, a loop with no events would never get back to
    // the time check.
    tick.start(10);
    while (!condition()) {
        if (clock.elapsed() > milliseconds) return false;
        // Sleeps until there is something to do instead of spinning: on a
        // busy machine the programs waited for need the processor.
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The first passes send out pending work, the sync makes the X server catch up, and the later
// passes handle the events that came back. Each pass ends early when nothing is pending.
void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::sync();
    for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QWidget* TopLevel(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    return nullptr;
}

QWidget* Child(QWidget* parent, const char* name) { return parent->findChild<QWidget*>(QLatin1String(name)); }

// The events go straight to the widget, past the X server and the window manager, so focus and
// covering windows don't matter. The point is in the target's own coordinates. Both calls are
// synchronous: a handler that runs a modal loop holds this function until that loop ends.
void Click(QWidget* target, QPoint at, Qt::MouseButton button) {
    const QPointF local(at), global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

bool Exposed(QWidget* window) {
    // A widget has no window handle until its native window is created, so the handle is tested
    // before its use. Null is accepted and counts as not exposed.
    return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

namespace {

// Saves a picture; one equal to a picture saved under another name fails the test.
void Save(const QPixmap& pixmap, const QImage& image, const QString& name) {
    pixmap.save(QStringLiteral(QF_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    static std::map<QByteArray, QString> saved;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The size is part of the key because equal bytes can be different pictures: 2x8 and 4x4
    // pixels of 32 bits are both 64 bytes.
    hash.addData(QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    const QByteArray key = hash.result();
    const auto [it, added] = saved.emplace(key, name);
    // Saving the same picture again under its own name is allowed, as when a test repeats.
    if (!added && it->second != name)
        ADD_FAILURE() << "screenshot " << name.toStdString() << " shows the same as " << it->second.toStdString();
}

xcb_connection_t* Connection() {
    // Null when Qt runs on a platform other than xcb. The connection stays Qt's and must not be
    // closed here.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create an atom it doesn't know yet, so XCB_ATOM_NONE comes back
    // only when the request fails.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

QByteArray Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    // The length counts 32-bit units, so at most 256 KiB are read. A window that has gone gives no
    // reply, and a property of another type gives no value: both end as empty bytes, like a
    // property that isn't set.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1 << 16), nullptr);
    QByteArray bytes;
    if (reply && reply->type != XCB_ATOM_NONE)
        bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    free(reply);
    return bytes;
}

std::vector<uint32_t> Words(const QByteArray& bytes) {
    // Bytes short of a whole word are dropped: 10 bytes give 2 words.
    std::vector<uint32_t> words(static_cast<size_t>(bytes.size()) / 4);
    if (!words.empty()) std::memcpy(words.data(), bytes.constData(), words.size() * 4);
    return words;
}

// The event names the target window but is sent to the root, where the window manager listens
// through these two masks. The message holds five words at most, and those not given stay 0.
void SendToRoot(xcb_connection_t* c, xcb_window_t window, const char* type, std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(c, type);
    int i = 0;
    for (uint32_t d : data) event.data.data32[i++] = d;
    xcb_send_event(c, 0, Root(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

}  // namespace

QImage Shot(QWidget* window, const QString& name) {
    Settle();
    QScreen* screen = window->screen();
    const QRect frame = window->frameGeometry();
    // Window 0 is the whole screen, so the frame is included, and so is anything lying over the
    // window.
    const QPixmap pixmap = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QImage image = pixmap.toImage();
    if (!name.isEmpty()) Save(pixmap, image, name);
    return image;
}

QImage ShotScreen(const QString& name) {
    Settle();
    const QPixmap pixmap = QGuiApplication::primaryScreen()->grabWindow(0);
    const QImage image = pixmap.toImage();
    Save(pixmap, image, name);
    return image;
}

bool WaitForWindowManager(int milliseconds) {
    xcb_connection_t* c = Connection();
    if (!c) return false;
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    return WaitFor(
        [&] {
            // The root's property can outlive the window manager that set it. Only a check window
            // that still exists and names itself proves that one is running now.
            const std::vector<uint32_t> onRoot = Words(Property(c, Root(c), check, XCB_ATOM_WINDOW));
            if (onRoot.empty()) return false;
            const std::vector<uint32_t> onChild = Words(Property(c, onRoot[0], check, XCB_ATOM_WINDOW));
            return !onChild.empty() && onChild[0] == onRoot[0];
        },
        milliseconds);
}

std::vector<uint32_t> WindowsOf(pid_t pid) {
    std::vector<uint32_t> found;
    xcb_connection_t* c = Connection();
    if (!c) return found;
    const xcb_atom_t pidAtom = Atom(c, "_NET_WM_PID");
    for (uint32_t window : Words(Property(c, Root(c), Atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW))) {
        // A window may close after the list was read, or carry no process id. Its property is then
        // empty and it is skipped.
        const std::vector<uint32_t> owner = Words(Property(c, window, pidAtom, XCB_ATOM_CARDINAL));
        if (!owner.empty() && owner[0] == static_cast<uint32_t>(pid)) found.push_back(window);
    }
    return found;
}

QString Title(uint32_t window) {
    xcb_connection_t* c = Connection();
    if (!c) return QString();
    const QByteArray name = Property(c, window, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"));
    // The older WM_NAME is read only when the UTF-8 name is missing or empty.
    return name.isEmpty() ? QString::fromLatin1(Property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
                          : QString::fromUtf8(name);
}

uint32_t ActiveWindow() {
    xcb_connection_t* c = Connection();
    if (!c) return 0;
    const std::vector<uint32_t> active = Words(Property(c, Root(c), Atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW));
    return active.empty() ? 0 : active[0];
}

void MinimizeByWindowManager(uint32_t window) {
    if (xcb_connection_t* c = Connection()) SendToRoot(c, window, "WM_CHANGE_STATE", {3});  // IconicState
}

void CloseByWindowManager(uint32_t window) {
    // The words are the time and the source of the request, where 2 stands for a pager or similar
    // tool acting for the user.
    if (xcb_connection_t* c = Connection()) SendToRoot(c, window, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, 2});
}

namespace {

// The key that gives the keysym on this server's keyboard, or 0.
xcb_keycode_t KeyCodeOf(xcb_connection_t* c, uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
    if (!map) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    xcb_keycode_t code = 0;
    // The table holds keysyms_per_keycode entries for each key in turn. With 7 a key and a lowest
    // code of 8, index 100 belongs to key 8 + 100 / 7 = 22. A match in a shifted column gives the
    // key alone, not the Shift it needs.
    for (int i = 0; i < count * map->keysyms_per_keycode && !code; ++i)
        if (syms[i] == keysym) code = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
    free(map);
    if (!code) ADD_FAILURE() << "no key for keysym " << keysym;
    return code;
}

// XTEST's FakeInput (minor opcode 2): input as the server's own devices give
// it, to the window that has the focus or lies under the pointer.
void FakeInput(xcb_connection_t* c, uint8_t type, uint8_t detail, QPoint at = QPoint()) {
    // Static because xcb remembers the extension by this object between calls.
    static xcb_extension_t xtest = {"XTEST", 0};
    const xcb_query_extension_reply_t* present = xcb_get_extension_data(c, &xtest);
    if (!present || !present->present) {
        ADD_FAILURE() << "the X server has no XTEST";
        return;
    }
    // The request's 36 bytes as they go over the wire. xcb fills in major, minor and length
    // itself; a time of 0 means no delay.
    struct Request {
        uint8_t major, minor;
        uint16_t length;
        uint8_t type, detail;
        uint8_t pad0[2];
        uint32_t time, root;
        uint8_t pad1[8];
        int16_t rootX, rootY;
        uint8_t pad2[7];
        uint8_t device;
    };
    static_assert(sizeof(Request) == 36);
    Request request{};
    request.type = type;
    request.detail = detail;
    request.root = Root(c);
    request.rootX = static_cast<int16_t>(at.x());
    request.rootY = static_cast<int16_t>(at.y());
    request.device = 0;
    // xcb may write to the two entries before the vector it is given, so the request starts at the
    // third. The fourth stays empty and is the second of the two that kind counts.
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t kind = {2, &xtest, 2, 1};
    xcb_send_request(c, 0, parts + 2, &kind);
}

}  // namespace

// The event goes to the named window whether or not it has the focus. Modifiers are only bits in
// the event's state, with no modifier key pressed: 's' with state 8 arrives as Alt+S.
void SendKey(uint32_t window, uint32_t keysym, uint16_t modifiers) {
    xcb_connection_t* c = Connection();
    if (!c) return;
    const xcb_keycode_t code = KeyCodeOf(c, keysym);
    if (!code) return;
    for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = code;
        event.time = XCB_CURRENT_TIME;
        event.root = Root(c);
        event.event = window;
        event.child = XCB_NONE;
        event.state = modifiers;
        event.same_screen = 1;
        xcb_send_event(c, 1, window, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
}

void UserKey(uint32_t keysym) {
    xcb_connection_t* c = Connection();
    if (!c) return;
    const xcb_keycode_t code = KeyCodeOf(c, keysym);
    if (!code) return;
    FakeInput(c, XCB_KEY_PRESS, code);
    FakeInput(c, XCB_KEY_RELEASE, code);
    xcb_flush(c);
}

void UserClick(QPoint at) {
    xcb_connection_t* c = Connection();
    if (!c) return;
    // The pointer moves first because a button event acts wherever the pointer is. It stays there
    // afterwards.
    FakeInput(c, XCB_MOTION_NOTIFY, 0, at);
    FakeInput(c, XCB_BUTTON_PRESS, 1, at);
    FakeInput(c, XCB_BUTTON_RELEASE, 1, at);
    xcb_flush(c);
}

}  // namespace xscreen
