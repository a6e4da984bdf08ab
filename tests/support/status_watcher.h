#pragma once
// A stand-in for the desktop's tray on the session bus, for tests that must see the tray icon
// as a desktop does: the StatusNotifierWatcher a panel runs (own thread, own connection), which
// records the items that register, plus the calls a tray host makes on an item: its
// properties (Title, ToolTip, IconPixmap), Activate, and its menu over com.canonical.dbusmenu
// (GetLayout, AboutToShow, Event "clicked"). Test suites using it own a well-known name, so
// their names end in "OnBus".
//
// How Qt 6.4 (Debian 12's qt6-base) picks its tray on xcb: the first QSystemTrayIcon of a
// process, or the first QSystemTrayIcon::isSystemTrayAvailable(), asks the platform theme for a
// D-Bus tray icon. The theme opens org.kde.StatusNotifierWatcher at /StatusNotifierWatcher on the
// session bus (an introspection call, so the object must be introspectable) and reads its
// IsStatusNotifierHostRegistered property. Only when both answer, and the property is true, does
// Qt use StatusNotifierItem; it keeps that answer for the rest of the process. Otherwise Qt
// docks into the XEmbed tray that owns the _NET_SYSTEM_TRAY_S<screen> selection when the icon
// is shown (and follows it when it restarts). So the watcher, with a host registered, must run
// before the app's first tray call.
// The D-Bus icon then opens a connection of its own, exports /StatusNotifierItem
// (org.kde.StatusNotifierItem) and /MenuBar (com.canonical.dbusmenu) on it, and calls
// RegisterStatusNotifierItem with that connection's unique name. Title and Id are the
// application name; Activate is a left click, SecondaryActivate a middle one, ContextMenu a
// right one; IconPixmap holds one image per size the icon lists, up to 64 pixels (22 and 64 are
// added when missing), ARGB32 in network byte order. The menu's AboutToShow(0) emits the QMenu's
// aboutToShow before it returns, so a host that calls it (as hosts do before they show the menu)
// reads the updated rows with the GetLayout that follows.
//
// Reading from an item blocks until the item answers, and Qt answers on its main thread: call
// these functions from another thread while the main loop turns (see `whilePumping`).

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/desktop_bus.h"

namespace testsupport {

class StatusWatcher : public BusService {
public:
    struct Item {
        std::string service;  // the bus name the item lives on (a unique name for Qt)
        std::string path;     // its object, "/StatusNotifierItem" unless it registered a path
        bool operator==(const Item&) const = default;
    };

    static constexpr const char* name = "org.kde.StatusNotifierWatcher";

    // Owns the watcher's name; running() tells whether that worked (a session bus, and no other
    // watcher on it).
    StatusWatcher() {
        start(name, "/StatusNotifierWatcher", name, table(), this, [this](sd_bus* bus) {
            return sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameOwnerChanged", &StatusWatcher::ownerChanged, this);
        });
    }
    ~StatusWatcher() override { stop(); }

    // The items registered so far, in order, without those whose connection has closed.
    std::vector<Item> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // Every RegisterStatusNotifierItem call, with its sender, even of items gone since.
    std::vector<std::pair<std::string, std::string>> registrations() const {
        std::lock_guard lock(mutex_);
        return registrations_;
    }

private:
    static const sd_bus_vtable* table() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &StatusWatcher::registerItem, 0),
            SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", &StatusWatcher::registerHost, 0),
            SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", &StatusWatcher::registeredItems, 0, 0),
            SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", &StatusWatcher::hostRegistered, 0,
                            SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_PROPERTY("ProtocolVersion", "i", &StatusWatcher::protocolVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
            SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
            SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
            SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
            SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
            SD_BUS_VTABLE_END,
        };
        return vtable;
    }

    // An item names its service (and then lives at /StatusNotifierItem) or only its path on
    // the caller's connection; both forms are in use.
    static int registerItem(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StatusWatcher*>(userdata);
        const char* argument = nullptr;
        int read = sd_bus_message_read(message, "s", &argument);
        if (read < 0) return read;
        std::string sender = sd_bus_message_get_sender(message) ? sd_bus_message_get_sender(message) : "";
        Item item{argument, "/StatusNotifierItem"};
        if (argument[0] == '/') item = {sender, argument};
        {
            std::lock_guard lock(self->mutex_);
            self->registrations_.emplace_back(sender, argument);
            if (std::find(self->items_.begin(), self->items_.end(), item) == self->items_.end()) {
                self->items_.push_back(item);
            }
        }
        self->changed();
        sd_bus_emit_signal(sd_bus_message_get_bus(message), "/StatusNotifierWatcher", name,
                           "StatusNotifierItemRegistered", "s", (item.service + item.path).c_str());
        return sd_bus_reply_method_return(message, nullptr);
    }

    static int registerHost(sd_bus_message* message, void*, sd_bus_error*) {
        sd_bus_emit_signal(sd_bus_message_get_bus(message), "/StatusNotifierWatcher", name,
                           "StatusNotifierHostRegistered", "");
        return sd_bus_reply_method_return(message, nullptr);
    }

    static int registeredItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                               sd_bus_error*) {
        auto* self = static_cast<StatusWatcher*>(userdata);
        int result = sd_bus_message_open_container(reply, 'a', "s");
        for (const auto& item : self->items()) {
            if (result >= 0) result = sd_bus_message_append(reply, "s", (item.service + item.path).c_str());
        }
        return result < 0 ? result : sd_bus_message_close_container(reply);
    }

    // This watcher is its own host: the tray that shows the items.
    static int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }

    static int protocolVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                               sd_bus_error*) {
        return sd_bus_message_append(reply, "i", 0);
    }

    // An item leaves the tray with its connection.
    static int ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<StatusWatcher*>(userdata);
        const char *service = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &service, &oldOwner, &newOwner) < 0 || newOwner[0] != '\0') return 0;
        std::vector<Item> gone;
        {
            std::lock_guard lock(self->mutex_);
            for (auto it = self->items_.begin(); it != self->items_.end();) {
                if (it->service == service) {
                    gone.push_back(*it);
                    it = self->items_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        self->changed();
        for (const auto& item : gone) {
            sd_bus_emit_signal(sd_bus_message_get_bus(message), "/StatusNotifierWatcher", name,
                               "StatusNotifierItemUnregistered", "s", (item.service + item.path).c_str());
        }
        return 0;
    }

    std::vector<Item> items_;                                         // under mutex_
    std::vector<std::pair<std::string, std::string>> registrations_;  // under mutex_
};

// What a tray host reads from an item and its menu.
namespace tray {

struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;  // row by row, 0xAARRGGBB (converted from network byte order)
    uint32_t at(int x, int y) const { return argb.at(size_t(y) * size_t(width) + size_t(x)); }
};

struct ItemState {
    std::string id, title, status, category;
    std::string toolTipTitle, toolTipText;
    std::string menu;  // object path of its dbusmenu
    std::vector<Pixmap> icon;
};

struct MenuRow {
    int id = 0;
    std::string type;  // "separator" or empty (a standard row)
    std::string label;
    bool enabled = true;
    bool visible = true;
    std::string toggleType;                          // "checkmark", "radio" or empty
    int toggleState = -1;                            // 1 checked, 0 not, -1 no toggle
    std::vector<std::vector<std::string>> shortcut;  // [["Control", "Q"]]
    std::vector<MenuRow> children;
};

namespace detail {

// A connection of the test's own for one host call; calls give up after a few seconds.
struct Connection {
    sd_bus* bus = nullptr;
    Connection() {
        if (sd_bus_open_user(&bus) < 0) bus = nullptr;
        if (bus) sd_bus_set_method_call_timeout(bus, 5'000'000);
    }
    ~Connection() { sd_bus_flush_close_unref(bus); }
    explicit operator bool() const { return bus; }
};

struct Reply {
    sd_bus_message* message = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Reply() {
        sd_bus_message_unref(message);
        sd_bus_error_free(&error);
    }
};

inline std::optional<std::string> stringProperty(Connection& connection, const StatusWatcher::Item& item,
                                                 const char* member, char type = 's') {
    Reply reply;
    if (sd_bus_get_property(connection.bus, item.service.c_str(), item.path.c_str(), "org.kde.StatusNotifierItem",
                            member, &reply.error, &reply.message, type == 'o' ? "o" : "s") < 0) {
        return std::nullopt;
    }
    const char* text = nullptr;
    if (sd_bus_message_read_basic(reply.message, type, &text) < 0) return std::nullopt;
    return std::string(text);
}

// a(iiay): width, height, ARGB32 bytes in network byte order.
inline bool readPixmaps(sd_bus_message* message, std::vector<Pixmap>& pixmaps) {
    if (sd_bus_message_enter_container(message, 'a', "(iiay)") < 0) return false;
    while (sd_bus_message_enter_container(message, 'r', "iiay") > 0) {
        Pixmap pixmap;
        const void* bytes = nullptr;
        size_t size = 0;
        if (sd_bus_message_read(message, "ii", &pixmap.width, &pixmap.height) < 0 ||
            sd_bus_message_read_array(message, 'y', &bytes, &size) < 0) {
            return false;
        }
        const auto* data = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i + 3 < size; i += 4) {
            pixmap.argb.push_back(uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8 |
                                  uint32_t(data[i + 3]));
        }
        pixmaps.push_back(std::move(pixmap));
        sd_bus_message_exit_container(message);
    }
    return sd_bus_message_exit_container(message) >= 0;
}

// One (ia{sv}av) layout node: an id, its properties, its children as variants.
inline bool readLayout(sd_bus_message* message, MenuRow& row) {
    if (sd_bus_message_enter_container(message, 'r', "ia{sv}av") < 0) return false;
    if (sd_bus_message_read(message, "i", &row.id) < 0) return false;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(message, "s", &key);
        std::string property = key;
        char type = 0;
        const char* contents = nullptr;
        sd_bus_message_peek_type(message, &type, &contents);
        std::string inner = contents ? contents : "";
        if ((property == "label" || property == "type" || property == "toggle-type") && inner == "s") {
            const char* text = nullptr;
            sd_bus_message_read(message, "v", "s", &text);
            (property == "label" ? row.label : property == "type" ? row.type : row.toggleType) = text;
        } else if ((property == "enabled" || property == "visible") && inner == "b") {
            int value = 0;
            sd_bus_message_read(message, "v", "b", &value);
            (property == "enabled" ? row.enabled : row.visible) = value;
        } else if (property == "toggle-state" && inner == "i") {
            sd_bus_message_read(message, "v", "i", &row.toggleState);
        } else if (property == "shortcut" && inner == "aas") {
            sd_bus_message_enter_container(message, 'v', "aas");
            sd_bus_message_enter_container(message, 'a', "as");
            char** keys = nullptr;
            while (sd_bus_message_read_strv(message, &keys) > 0 && keys) {
                std::vector<std::string> combination;
                for (char** one = keys; *one; ++one) {
                    combination.emplace_back(*one);
                    free(*one);
                }
                free(keys);
                keys = nullptr;
                row.shortcut.push_back(std::move(combination));
            }
            sd_bus_message_exit_container(message);
            sd_bus_message_exit_container(message);
        } else {
            sd_bus_message_skip(message, "v");
        }
        sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
    if (sd_bus_message_enter_container(message, 'a', "v") < 0) return false;
    while (sd_bus_message_enter_container(message, 'v', "(ia{sv}av)") > 0) {
        MenuRow child;
        if (!readLayout(message, child)) return false;
        row.children.push_back(std::move(child));
        sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
    return sd_bus_message_exit_container(message) >= 0;
}

}  // namespace detail

// Title, Id, Status, Category, ToolTip, Menu and IconPixmap of a registered item.
inline std::optional<ItemState> readItem(const StatusWatcher::Item& item) {
    detail::Connection connection;
    if (!connection) return std::nullopt;
    ItemState state;
    auto id = detail::stringProperty(connection, item, "Id");
    auto title = detail::stringProperty(connection, item, "Title");
    auto status = detail::stringProperty(connection, item, "Status");
    auto category = detail::stringProperty(connection, item, "Category");
    auto menu = detail::stringProperty(connection, item, "Menu", 'o');
    if (!id || !title || !status || !category || !menu) return std::nullopt;
    state.id = *id, state.title = *title, state.status = *status, state.category = *category, state.menu = *menu;
    {
        detail::Reply reply;
        if (sd_bus_get_property(connection.bus, item.service.c_str(), item.path.c_str(), "org.kde.StatusNotifierItem",
                                "ToolTip", &reply.error, &reply.message, "(sa(iiay)ss)") < 0 ||
            sd_bus_message_enter_container(reply.message, 'r', "sa(iiay)ss") < 0) {
            return std::nullopt;
        }
        const char *iconName = nullptr, *title = nullptr, *text = nullptr;
        std::vector<Pixmap> ignored;
        if (sd_bus_message_read(reply.message, "s", &iconName) < 0 || !detail::readPixmaps(reply.message, ignored) ||
            sd_bus_message_read(reply.message, "ss", &title, &text) < 0) {
            return std::nullopt;
        }
        state.toolTipTitle = title, state.toolTipText = text;
    }
    detail::Reply reply;
    if (sd_bus_get_property(connection.bus, item.service.c_str(), item.path.c_str(), "org.kde.StatusNotifierItem",
                            "IconPixmap", &reply.error, &reply.message, "a(iiay)") < 0 ||
        !detail::readPixmaps(reply.message, state.icon)) {
        return std::nullopt;
    }
    return state;
}

// A click on the item as the host passes it on: "Activate" (left), "SecondaryActivate"
// (middle) or "ContextMenu" (right), at a point on the screen. False when the call failed.
inline bool click(const StatusWatcher::Item& item, const char* member = "Activate", int x = 0, int y = 0) {
    detail::Connection connection;
    if (!connection) return false;
    detail::Reply reply;
    return sd_bus_call_method(connection.bus, item.service.c_str(), item.path.c_str(), "org.kde.StatusNotifierItem",
                              member, &reply.error, &reply.message, "ii", x, y) >= 0;
}

// The menu's rows (the children of its root), through GetLayout(0, -1, []).
inline std::optional<std::vector<MenuRow>> readMenu(const std::string& service, const std::string& menuPath) {
    detail::Connection connection;
    if (!connection) return std::nullopt;
    detail::Reply reply;
    if (sd_bus_call_method(connection.bus, service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           &reply.error, &reply.message, "iias", 0, -1, 0) < 0) {
        return std::nullopt;
    }
    uint32_t revision = 0;
    MenuRow root;
    if (sd_bus_message_read(reply.message, "u", &revision) < 0 || !detail::readLayout(reply.message, root)) {
        return std::nullopt;
    }
    return root.children;
}

// What a host calls before it shows the menu (or the submenu of `id`); the answer is whether
// the menu asks to be read again.
inline std::optional<bool> menuAboutToShow(const std::string& service, const std::string& menuPath, int id = 0) {
    detail::Connection connection;
    if (!connection) return std::nullopt;
    detail::Reply reply;
    int needsUpdate = 0;
    if (sd_bus_call_method(connection.bus, service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "AboutToShow",
                           &reply.error, &reply.message, "i", id) < 0 ||
        sd_bus_message_read(reply.message, "b", &needsUpdate) < 0) {
        return std::nullopt;
    }
    return needsUpdate != 0;
}

// An event on a row, as a host sends it when the user picks the row ("clicked").
inline bool menuEvent(const std::string& service, const std::string& menuPath, int id,
                      const std::string& event = "clicked") {
    detail::Connection connection;
    if (!connection) return false;
    detail::Reply reply;
    return sd_bus_call_method(connection.bus, service.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "Event",
                              &reply.error, &reply.message, "isvu", id, event.c_str(), "i", 0, 0u) >= 0;
}

}  // namespace tray

// Runs `work` on a thread of its own and calls `pump` (one turn of the caller's event loop)
// until it is done: the item being read answers on the caller's thread.
template <class Work>
auto whilePumping(Work work, const std::function<void()>& pump) -> decltype(work()) {
    auto done = std::async(std::launch::async, std::move(work));
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) pump();
    return done.get();
}

}  // namespace testsupport
