#include "framework/bridge.hpp"

#include "framework/application.hpp"
#include "framework/bridge_session.hpp"
#include "framework/dialogs.hpp"
#include "framework/gtk_handles.hpp"
#include "framework/guard.hpp"
#include "framework/main_loop.hpp"
#include "framework/window.hpp"
#include "host/bridge.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmor::framework {

namespace {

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

// The sender's window as the host's router sees it: what only GTK can do
// for it. Made for one request, on the main thread; the router keeps nothing
// of it beyond that request (its dialogs hold their own callbacks).
class WindowHooks final : public host::BridgeHooks {
public:
    WindowHooks(Application& app, Window& window) : m_app(app), m_window(window) {}

    std::string_view label() const override { return m_window.label(); }
    bool shows_client_page() const override { return m_window.shows_app_page(); }
    bool invoke(host::Call call) override { return m_app.invoke(std::move(call)); }

    void deliver_event(const std::string& event, const Json& payload) override {
        m_app.deliver_event(event, payload);
    }
    void deliver_event_to(std::string_view label, const std::string& event, const Json& payload) override {
        m_app.deliver_event_to(label, event, payload);
    }

    void open_dialog(const host::OpenDialogOptions& options,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override {
        show_open_dialog(m_window.gtk_window(), options, std::move(done));
    }
    void save_dialog(const host::SaveDialogOptions& options,
                     std::function<void(std::optional<std::string>)> done) override {
        show_save_dialog(m_window.gtk_window(), options, std::move(done));
    }
    void message_dialog(const host::MessageOptions& options,
                        std::function<void(std::optional<host::MessageAnswer>)> done) override {
        show_message_dialog(m_window.gtk_window(), options, std::move(done));
    }

    void minimize() override { m_window.minimize(); }
    void toggle_maximize() override { m_window.toggle_maximize(); }
    void close() override { m_window.close(); }
    void start_dragging() override { m_window.start_dragging(); }

    bool flag(host::WindowFlag flag) const override {
        switch (flag) {
        case host::WindowFlag::Maximized:
            return m_window.is_maximized();
        case host::WindowFlag::Minimized:
            return m_window.is_minimized();
        case host::WindowFlag::Fullscreen:
            return m_window.is_fullscreen();
        case host::WindowFlag::Decorated:
            return m_window.is_decorated();
        case host::WindowFlag::Resizable:
            return m_window.is_resizable();
        case host::WindowFlag::Closable:
            return m_window.is_closable();
        case host::WindowFlag::Maximizable:
            return m_window.is_maximizable();
        case host::WindowFlag::Minimizable:
            return m_window.is_minimizable();
        }
        return false;
    }
    host::Point position() const override { return m_window.position(); }
    host::Extent size() const override { return m_window.size(); }
    int scale_factor() const override { return m_window.scale_factor(); }
    std::string title() const override { return m_window.title(); }
    bool dark_theme() const override { return m_window.dark_theme(); }
    std::vector<host::Monitor> monitors() const override { return m_window.monitors(); }
    host::Point cursor_position() const override { return m_window.cursor_position(); }
    std::vector<std::string> window_labels() const override { return m_app.window_labels(); }

private:
    Application& m_app;
    Window& m_window;
};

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
void receive_line(WindowHooks& hooks, const std::shared_ptr<ViewBridge>& bridge, std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_id(line.substr(0, colon)))
        return;
    const Answer answer(bridge, std::string(line.substr(0, colon)));
    host::route_bridge_request(hooks, line.substr(colon + 1), answer.sink());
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

        // The isolated world posts only for pages of our origin; the router
        // checks the view's own address as well, since the signal names no
        // sender.
        WindowHooks hooks(app, window);
        for (std::size_t at = end_of_key; at < post.size();) {
            const std::size_t start = at + 1;
            const std::size_t end = std::min(post.find('\n', start), post.size());
            receive_line(hooks, bridge, post.substr(start, end - start));
            at = end;
        }
        bridge->session.settle();
    });
}

}  // namespace velmor::framework
