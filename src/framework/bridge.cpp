#include "framework/bridge.hpp"

#include "framework/application.hpp"
#include "framework/dialogs.hpp"
#include "framework/gtk_handles.hpp"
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
constexpr const char* kSessionData = "velmor-bridge-session";
// Longer ids than this are not the page's counter: such a line is dropped.
constexpr std::size_t kMaxIdLength = 16;

// The host's side of the bridge of one web view: which page it talks to,
// the one reply it holds for answers to come, the answer lines ready to go
// and the number of calls still running. It lives on the view and goes with
// it. Main thread only.
class Session {
public:
    explicit Session(std::weak_ptr<void> page) : m_page(std::move(page)) {}
    ~Session() { release(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A post from the page named key. Another key is another page (the view
    // loaded a new document): whatever the old one still waits for is
    // dropped, and its answers, when they come, are not delivered.
    void begin(std::string_view key) {
        if (key != m_key) {
            flush();
            m_key = std::string(key);
            ++m_generation;
            m_ready.clear();
            m_running = 0;
        }
    }

    // The reply of the newest post is held until there is something to say;
    // the one held before goes back now, with what is ready (maybe nothing),
    // so that each page has at most one reply waiting.
    void hold(WebKitScriptMessageReply* reply, JSCContext* context) {
        flush();
        m_reply = webkit_script_message_reply_ref(reply);
        m_context = context ? JSC_CONTEXT(g_object_ref(context)) : nullptr;
    }

    std::uint64_t generation() const { return m_generation; }
    void started() { ++m_running; }

    void answer(std::uint64_t generation, std::string_view id, bool ok, const Json& value) {
        if (generation != m_generation)
            return;
        if (m_running > 0)
            --m_running;
        if (!m_ready.empty())
            m_ready += '\n';
        m_ready += id;
        m_ready += ok ? R"(:{"ok":true,"value":)" : R"(:{"ok":false,"error":)";
        m_ready += write_json_compact(value);
        m_ready += '}';
    }

    // Sends the held reply when there are answers to deliver, or when no
    // call is running any more (nothing else would ever answer it).
    void settle() {
        if (m_reply && (!m_ready.empty() || m_running == 0))
            flush();
    }

    // Answers that come in one turn of the main loop go back in one reply:
    // the first of them asks for a settle() once the turn's work is done.
    void settle_later(const std::weak_ptr<Session>& self) {
        if (m_settle_queued || !m_reply)
            return;
        m_settle_queued = true;
        dispatch(
            [self] {
                if (auto session = self.lock()) {
                    session->m_settle_queued = false;
                    session->settle();
                }
            },
            When::Queued);
    }

private:
    // The reply's text: the number of calls still running (the world asks
    // again while it is not 0), then one line per answer.
    void flush() {
        if (!m_reply)
            return;
        std::string text = std::to_string(m_running);
        if (!m_ready.empty()) {
            text += '\n';
            text += m_ready;
            m_ready.clear();
        }
        // An answer for a window that is gone is dropped: the page that asked
        // went with it, and the reply could only be delivered into a web
        // process that is tearing that page down.
        if (!m_page.expired() && m_context) {
            JSCValue* message = jsc_value_new_string(m_context, text.c_str());
            webkit_script_message_reply_return_value(m_reply, message);
            g_object_unref(message);
        }
        release();
    }

    void release() {
        if (m_reply)
            webkit_script_message_reply_unref(std::exchange(m_reply, nullptr));
        if (m_context)
            g_object_unref(std::exchange(m_context, nullptr));
    }

    std::weak_ptr<void> m_page;
    std::string m_key;
    std::uint64_t m_generation = 0;
    WebKitScriptMessageReply* m_reply = nullptr;
    JSCContext* m_context = nullptr;
    std::string m_ready;
    std::size_t m_running = 0;
    bool m_settle_queued = false;
};

std::shared_ptr<Session> session_of(Window& window) {
    auto* view = G_OBJECT(window.view());
    if (auto* found = static_cast<std::shared_ptr<Session>*>(g_object_get_data(view, kSessionData)))
        return *found;
    auto* created = new std::shared_ptr<Session>(std::make_shared<Session>(window.page_token()));
    g_object_set_data_full(view, kSessionData, created,
                           [](gpointer data) { delete static_cast<std::shared_ptr<Session>*>(data); });
    return *created;
}

// Where the answer of one request goes: its line in the session's next reply.
// The Responder of a command calls it on any thread; it hands the answer to
// the main thread.
class Answer {
public:
    Answer(const std::shared_ptr<Session>& session, std::string id)
        : m_session(session), m_generation(session->generation()), m_id(std::move(id)) {
        session->started();
    }

    // Main thread only.
    void operator()(bool ok, const Json& value) const {
        if (auto session = m_session.lock()) {
            session->answer(m_generation, m_id, ok, value);
            session->settle_later(m_session);
        }
    }

    host::Responder::Sink sink() const {
        return [answer = *this](bool ok, Json value) {
            dispatch([answer, ok, value = std::move(value)] { answer(ok, value); });
        };
    }

private:
    std::weak_ptr<Session> m_session;
    std::uint64_t m_generation;
    std::string m_id;
};

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

void handle_op(Application& app, Window& window, const std::string& op, const Json& message, const Answer& answer) {
    if (op == "emit") {
        const Json* event = member(message, "event");
        if (!event || !event->is_string())
            return answer(false, kMalformed);
        const Json* payload = member(message, "payload");
        app.deliver_event(event->get<std::string>(), payload ? *payload : Json(nullptr));
        return answer(true, nullptr);
    }
    if (op == "dialog.open") {
        const Json* options = member(message, "options");
        Result<OpenDialogOptions> read = read_open_dialog_options(options ? *options : Json(nullptr));
        if (!read)
            return answer(false, read.error().message);
        show_open_dialog(window.gtk_window(), read.value(), [answer](Json chosen) { answer(true, chosen); });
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
    if (op == "win.isMaximized")
        return answer(true, window.is_maximized());
    if (op == "version")
        return answer(true, app.context().version);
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
void receive_line(Application& app, Window& window, const std::shared_ptr<Session>& session, std::string_view line,
                  bool allowed) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_id(line.substr(0, colon)))
        return;
    const Answer answer(session, std::string(line.substr(0, colon)));
    if (!allowed)
        return answer(false, kForeign);
    // The boundary with the engine: nothing a page sends may unwind into it.
    try {
        route(app, window, line.substr(colon + 1), answer);
    } catch (...) {
        answer(false, kMalformed);
    }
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
    // The boundary with the engine: nothing may unwind into it.
    try {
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
        const std::shared_ptr<Session> session = session_of(window);
        session->begin(post.substr(0, end_of_key));
        session->hold(reply, jsc_value_get_context(value));

        // The isolated world posts only for pages of our origin; the view's own
        // address is checked here as well, since the signal names no sender.
        const bool allowed = window.shows_app_page();
        for (std::size_t at = end_of_key; at < post.size();) {
            const std::size_t start = at + 1;
            const std::size_t end = std::min(post.find('\n', start), post.size());
            receive_line(app, window, session, post.substr(start, end - start), allowed);
            at = end;
        }
        session->settle();
    } catch (...) {
    }
}

}  // namespace velmor::framework
