#include "framework/bridge.hpp"

#include "framework/application.hpp"
#include "framework/dialogs.hpp"
#include "framework/gtk_handles.hpp"
#include "framework/main_loop.hpp"
#include "framework/window.hpp"

#include <memory>
#include <utility>

namespace velmor::framework {

namespace {

constexpr const char* kMalformed = "malformed bridge message";

// One page request waiting for its answer. It is answered on the main thread
// only, and the reply and its JavaScript context, which belong to the main
// thread, are released there as soon as the answer is sent.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<void> page)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(context ? JSC_CONTEXT(g_object_ref(context)) : nullptr),
          m_page(std::move(page)) {}

    ~PendingReply() {
        // Only a request that was never answered still holds them here.
        if (!m_reply)
            return;
        if (on_main_thread())
            release(m_reply, m_context);
        else
            dispatch([reply = m_reply, context = m_context] { release(reply, context); });
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Main thread only.
    void answer(bool ok, const Json& value) {
        WebKitScriptMessageReply* reply = std::exchange(m_reply, nullptr);
        JSCContext* context = std::exchange(m_context, nullptr);
        if (!reply)
            return;
        // An answer for a window that is gone is dropped: the page that asked
        // went with it, and the reply could only be delivered into a web
        // process that is tearing that page down.
        if (!m_page.expired() && context) {
            // {"ok":true,"value":...} or {"ok":false,"error":...}, written in
            // one pass over the value.
            std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
            text += write_json_compact(value);
            text += '}';
            JSCValue* message = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, message);
            g_object_unref(message);
        }
        release(reply, context);
    }

private:
    static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
        if (reply)
            webkit_script_message_reply_unref(reply);
        if (context)
            g_object_unref(context);
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::weak_ptr<void> m_page;
};

// The transport end of a command's Responder: may be called on any thread,
// and hands the answer to the main thread.
host::Responder::Sink answer_on_main_thread(std::shared_ptr<PendingReply> pending) {
    return [pending = std::move(pending)](bool ok, Json value) mutable {
        dispatch([pending = std::move(pending), ok, value = std::move(value)] { pending->answer(ok, value); });
    };
}

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void handle_op(Application& app, Window& window, const std::string& op, const Json& message,
               const std::shared_ptr<PendingReply>& pending) {
    if (op == "emit") {
        const Json* event = member(message, "event");
        if (!event || !event->is_string())
            return pending->answer(false, kMalformed);
        const Json* payload = member(message, "payload");
        app.deliver_event(event->get<std::string>(), payload ? *payload : Json(nullptr));
        return pending->answer(true, nullptr);
    }
    if (op == "dialog.open") {
        const Json* options = member(message, "options");
        Result<OpenDialogOptions> read = read_open_dialog_options(options ? *options : Json(nullptr));
        if (!read)
            return pending->answer(false, read.error().message);
        show_open_dialog(window.gtk_window(), read.value(),
                         [pending](Json chosen) { pending->answer(true, chosen); });
        return;
    }
    if (op == "win.minimize") {
        window.minimize();
        return pending->answer(true, nullptr);
    }
    if (op == "win.toggleMaximize") {
        window.toggle_maximize();
        return pending->answer(true, nullptr);
    }
    if (op == "win.close") {
        pending->answer(true, nullptr);
        window.close();
        return;
    }
    if (op == "win.startDragging") {
        window.start_dragging();
        return pending->answer(true, nullptr);
    }
    if (op == "win.isMaximized")
        return pending->answer(true, window.is_maximized());
    if (op == "version")
        return pending->answer(true, app.context().version);
    pending->answer(false, "operation " + op + " is not allowed");
}

void route(Application& app, Window& window, JSCValue* value, const std::shared_ptr<PendingReply>& pending) {
    // The isolated world posts only for pages of our origin; the view's own
    // address is checked here as well, since the signal names no sender.
    if (!window.shows_app_page())
        return pending->answer(false, "the host answers only pages of the client");
    if (!jsc_value_is_string(value))
        return pending->answer(false, kMalformed);
    GCharPtr text(jsc_value_to_string(value));
    std::optional<Json> message = text ? read_json(text.get()) : std::nullopt;
    if (!message || !message->is_object())
        return pending->answer(false, kMalformed);

    if (const Json* cmd = member(*message, "cmd")) {
        if (!cmd->is_string())
            return pending->answer(false, kMalformed);
        std::string name = cmd->get<std::string>();
        auto args = message->find("args");
        host::Call call{name, args == message->end() ? Json::object() : std::move(*args),
                        host::Responder(answer_on_main_thread(pending))};
        if (!app.invoke(std::move(call)))
            pending->answer(false, host::not_found_message(name));
        return;
    }
    const Json* op = member(*message, "op");
    if (!op || !op->is_string())
        return pending->answer(false, kMalformed);
    handle_op(app, window, op->get<std::string>(), *message, pending);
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
    auto pending = std::make_shared<PendingReply>(reply, value ? jsc_value_get_context(value) : nullptr,
                                                  window.page_token());
    // The boundary with the engine: nothing a page sends may unwind into it.
    try {
        route(app, window, value, pending);
    } catch (...) {
        pending->answer(false, kMalformed);
    }
}

}  // namespace velmor::framework
