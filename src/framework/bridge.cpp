#include "framework/bridge.hpp"

#include "bridge_operations.hpp"
#include "framework/application.hpp"
#include "framework/bridge_session.hpp"
#include "framework/dialogs.hpp"
#include "framework/gtk_handles.hpp"
#include "framework/guard.hpp"
#include "framework/main_loop.hpp"
#include "framework/window.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::framework {

namespace {

constexpr const char* kMalformed = "malformed bridge message";
constexpr const char* kForeign = "the host answers only pages of the client";
constexpr const char* kBridgeData = "velmor-bridge";
// Longer ids than this are not the page's counter: such a line is dropped.
constexpr std::size_t kMaxIdLength = 16;

// The bridge of one web view: its session and whether a settle() is queued.
// It lives on the view and goes with it. Main thread only.
struct ViewBridge {
    BridgeSession session;
    bool settle_queued = false;

    // Answers that come in one turn of the main loop go back in one reply:
    // the first of them asks for a settle() once the turn's work is done.
    static void settle_later(const std::weak_ptr<ViewBridge>& self) {
        auto bridge = self.lock();
        if (!bridge || bridge->settle_queued || !bridge->session.holds_reply())
            return;
        bridge->settle_queued = true;
        dispatch(
            [self] {
                if (auto later = self.lock()) {
                    later->settle_queued = false;
                    later->session.settle();
                }
            },
            When::Queued);
    }
};

std::shared_ptr<ViewBridge> bridge_of(Window& window) {
    auto* view = G_OBJECT(window.view());
    if (auto* found = static_cast<std::shared_ptr<ViewBridge>*>(g_object_get_data(view, kBridgeData)))
        return *found;
    auto* created = new std::shared_ptr<ViewBridge>(std::make_shared<ViewBridge>());
    g_object_set_data_full(view, kBridgeData, created,
                           [](gpointer data) { delete static_cast<std::shared_ptr<ViewBridge>*>(data); });
    return *created;
}

// Where the values of replies are made: a context of the bridge's own, made
// once and kept. The context of a message's value is the engine's, which
// lets it go when it has not been used for a while; a reply held on to for
// long (a message box left open, a slow request) must not be what releases
// it last, which tears the engine's virtual machine down outside its own
// order (seen as a crash under load). Main thread only.
JSCContext* reply_context() {
    static JSCContext* const context = jsc_context_new();
    return context;
}

// The reply of one post; released on the main thread, where it was made.
class HeldReply {
public:
    HeldReply(WebKitScriptMessageReply* reply, std::weak_ptr<void> page)
        : m_reply(webkit_script_message_reply_ref(reply)), m_page(std::move(page)) {}
    ~HeldReply() { webkit_script_message_reply_unref(m_reply); }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;

    void send(const std::string& text) const {
        // An answer for a window that is gone is dropped: the page that asked
        // went with it, and the reply could only be delivered into a web
        // process that is tearing that page down.
        if (m_page.expired())
            return;
        JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* m_reply;
    std::weak_ptr<void> m_page;
};

// Where the answer of one request goes: its line in the session's next reply.
// The Responder of a command calls it on any thread; it hands the answer to
// the main thread.
class Answer {
public:
    Answer(const std::shared_ptr<ViewBridge>& bridge, std::string id)
        : m_bridge(bridge), m_generation(bridge->session.generation()), m_id(std::move(id)) {
        bridge->session.started();
    }

    // Main thread only.
    void operator()(bool ok, const Json& value) const {
        if (auto bridge = m_bridge.lock()) {
            bridge->session.answer(m_generation, m_id, ok, value);
            ViewBridge::settle_later(m_bridge);
        }
    }

    host::Responder::Sink sink() const {
        return [answer = *this](bool ok, Json value) {
            dispatch([answer, ok, value = std::move(value)] { answer(ok, value); });
        };
    }

private:
    std::weak_ptr<ViewBridge> m_bridge;
    std::uint64_t m_generation;
    std::string m_id;
};

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Json point(const std::pair<int, int>& at) { return {{"x", at.first}, {"y", at.second}}; }

// The read-only queries: of the sender's window, its display and the
// application. They change nothing, so each answers at once.
using Query = Json (*)(Application& app, const Window& window);
const std::pair<std::string_view, Query> kQueries[] = {
    {"win.isMaximized", [](Application&, const Window& w) -> Json { return w.is_maximized(); }},
    {"win.isMinimized", [](Application&, const Window& w) -> Json { return w.is_minimized(); }},
    {"win.isFullscreen", [](Application&, const Window& w) -> Json { return w.is_fullscreen(); }},
    {"win.isDecorated", [](Application&, const Window& w) -> Json { return w.is_decorated(); }},
    {"win.isResizable", [](Application&, const Window& w) -> Json { return w.is_resizable(); }},
    {"win.isClosable", [](Application&, const Window& w) -> Json { return w.is_closable(); }},
    {"win.isMaximizable", [](Application&, const Window& w) -> Json { return w.is_maximizable(); }},
    {"win.isMinimizable", [](Application&, const Window& w) -> Json { return w.is_minimizable(); }},
    {"win.position", [](Application&, const Window& w) -> Json { return point(w.position()); }},
    {"win.size",
     [](Application&, const Window& w) -> Json {
         const Size size = w.size();
         return {{"width", size.width}, {"height", size.height}};
     }},
    {"win.scaleFactor", [](Application&, const Window& w) -> Json { return w.scale_factor(); }},
    {"win.title", [](Application&, const Window& w) -> Json { return w.title(); }},
    {"win.theme", [](Application&, const Window& w) -> Json { return w.theme(); }},
    {"win.monitors", [](Application&, const Window& w) -> Json { return w.monitors(); }},
    {"win.cursorPosition", [](Application&, const Window& w) -> Json { return point(w.cursor_position()); }},
    {"win.labels", [](Application& app, const Window&) -> Json { return app.window_labels(); }},
    {"version", [](Application& app, const Window&) -> Json { return app.context().version; }},
    {"app.name", [](Application& app, const Window&) -> Json { return app.context().product_name; }},
    {"app.identifier", [](Application& app, const Window&) -> Json { return app.context().app_id; }},
    {"app.frameworkVersion", [](Application& app, const Window&) -> Json { return app.context().framework_version; }},
};

void handle_op(Application& app, Window& window, const std::string& op, const Json& message, const Answer& answer) {
    // Window operations act on the sender's own window. One that names
    // another window asks for what no page may do (hide it, close it, ...).
    if (op.rfind("win.", 0) == 0) {
        if (const Json* label = member(message, "label")) {
            if (!label->is_string())
                return answer(false, kMalformed);
            if (label->get<std::string>() != window.label())
                return answer(false, "operation " + op + " on window " + label->get<std::string>() +
                                         " is not allowed");
        }
    }
    // Only the listed operations exist for a page.
    if (!is_bridge_operation(op))
        return answer(false, "operation " + op + " is not allowed");
    if (op == "emit" || op == "emitTo") {
        const Json* event = member(message, "event");
        const Json* target = op == "emitTo" ? member(message, "target") : nullptr;
        if (!event || !event->is_string() || (op == "emitTo" && (!target || !target->is_string())))
            return answer(false, kMalformed);
        const Json* given = member(message, "payload");
        const Json payload = given ? *given : Json(nullptr);
        if (target)
            app.deliver_event_to(target->get<std::string>(), event->get<std::string>(), payload);
        else
            app.deliver_event(event->get<std::string>(), payload);
        return answer(true, nullptr);
    }
    if (op == "dialog.open" || op == "dialog.save" || op == "dialog.message") {
        const Json* given = member(message, "options");
        const Json options = given ? *given : Json(nullptr);
        if (op == "dialog.open") {
            Result<OpenDialogOptions> read = read_open_dialog_options(options);
            if (!read)
                return answer(false, read.error().message);
            show_open_dialog(window.gtk_window(), read.value(), [answer](Json chosen) { answer(true, chosen); });
        } else if (op == "dialog.save") {
            Result<SaveDialogOptions> read = read_save_dialog_options(options);
            if (!read)
                return answer(false, read.error().message);
            show_save_dialog(window.gtk_window(), read.value(), [answer](std::optional<std::string> path) {
                answer(true, path ? Json(*path) : Json(nullptr));
            });
        } else {
            Result<MessageOptions> read = read_message_options(options, app.context().product_name);
            if (!read)
                return answer(false, read.error().message);
            show_message_dialog(window.gtk_window(), read.value(), [answer](Json chosen) { answer(true, chosen); });
        }
        return;
    }
    if (op == "win.minimize") {
        window.minimize();
        return answer(true, nullptr);
    }
    if (op == "win.toggleMaximize") {
        window.toggle_maximize();
        return answer(true, nullptr);
    }
    if (op == "win.close") {
        answer(true, nullptr);
        window.close();
        return;
    }
    if (op == "win.startDragging") {
        window.start_dragging();
        return answer(true, nullptr);
    }
    for (const auto& [name, query] : kQueries)
        if (op == name)
            return answer(true, query(app, window));
    answer(false, "operation " + op + " is not allowed");
}

void route(Application& app, Window& window, std::string_view text, const Answer& answer) {
    std::optional<Json> message = read_json(text);
    if (!message || !message->is_object())
        return answer(false, kMalformed);

    if (const Json* cmd = member(*message, "cmd")) {
        if (!cmd->is_string())
            return answer(false, kMalformed);
        std::string name = cmd->get<std::string>();
        auto args = message->find("args");
        host::Call call{name, args == message->end() ? Json::object() : std::move(*args),
                        host::Responder(answer.sink())};
        if (!app.invoke(std::move(call)))
            answer(false, host::not_found_message(name));
        return;
    }
    const Json* op = member(*message, "op");
    if (!op || !op->is_string())
        return answer(false, kMalformed);
    handle_op(app, window, op->get<std::string>(), *message, answer);
}

bool is_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdLength)
        return false;
    for (char c : id)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// One line "<id>:<JSON text>" of a post. A line without a well-formed id has
// no one to answer and is dropped.
void receive_line(Application& app, Window& window, const std::shared_ptr<ViewBridge>& bridge, std::string_view line,
                  bool allowed) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_id(line.substr(0, colon)))
        return;
    const Answer answer(bridge, std::string(line.substr(0, colon)));
    if (!allowed)
        return answer(false, kForeign);
    // The bridge's boundary, as run_command is the commands': whatever goes
    // wrong while a request is routed is refused as a request that could not
    // be read, so that its page is not left waiting.
    if (run_guarded([&] { route(app, window, line.substr(colon + 1), answer); }))
        answer(false, kMalformed);
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, const AppContext& context) {
    WebKitUserScript* world = webkit_user_script_new_for_world(
        context.world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, world);
    webkit_user_script_unref(world);

    WebKitUserScript* page = webkit_user_script_new(context.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, page);
    webkit_user_script_unref(page);

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
}

void handle_bridge_message(Application& app, Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    // A signal handler of the engine's: its C frames are below.
    run_guarded([&] {
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
        const std::string_view post = text ? std::string_view(text.get()) : std::string_view();
        const std::size_t end_of_key = std::min(post.find('\n'), post.size());
        if (end_of_key == 0) {
            // Not a post of the bridge's world, which always names its page:
            // there is no one to answer but the sender, and nothing to say.
            JSCValue* nothing = jsc_value_new_string(jsc_value_get_context(value), "0");
            webkit_script_message_reply_return_value(reply, nothing);
            g_object_unref(nothing);
            return;
        }
        const std::shared_ptr<ViewBridge> bridge = bridge_of(window);
        bridge->session.begin(post.substr(0, end_of_key));
        auto held = std::make_shared<HeldReply>(reply, window.page_token());
        bridge->session.hold([held](const std::string& answers) { held->send(answers); });

        // The isolated world posts only for pages of our origin; the view's
        // own address is checked here as well, since the signal names no
        // sender.
        const bool allowed = window.shows_app_page();
        for (std::size_t at = end_of_key; at < post.size();) {
            const std::size_t start = at + 1;
            const std::size_t end = std::min(post.find('\n', start), post.size());
            receive_line(app, window, bridge, post.substr(start, end - start), allowed);
            at = end;
        }
        bridge->session.settle();
    });
}

}  // namespace velmor::framework
