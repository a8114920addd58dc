#include "framework/window.hpp"

#include "framework/application.hpp"
#include "framework/bridge.hpp"
#include "framework/context_menu.hpp"
#include "framework/guard.hpp"
#include "framework/main_loop.hpp"
#include "framework/schemes.hpp"
#include "support/json.hpp"

#include <cstdio>
#include <utility>

namespace velmor::framework {

namespace {

template <class Function>
GCallback callback(Function function) {
    return reinterpret_cast<GCallback>(function);
}

bool has_scheme(const char* uri, const char* scheme) {
    GCharPtr found(uri ? g_uri_parse_scheme(uri) : nullptr);
    return found && g_ascii_strcasecmp(found.get(), scheme) == 0;
}

const char* request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// http(s) links that ask for a new window go to the system browser; nothing
// else leaves the client.
void open_outside(GtkWindow* parent, const char* uri) {
    if (!has_scheme(uri, "http") && !has_scheme(uri, "https"))
        return;
    GError* raw = nullptr;
    gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, &raw);
    GErrorPtr ignored(raw);
}

}  // namespace

Window::Window(Application& app, const WindowSpec& spec) : m_app(app), m_spec(spec) {}

Result<std::shared_ptr<Window>> Window::create(Application& app, const WindowSpec& spec,
                                               WebKitWebContext* context, Window* related) {
    std::shared_ptr<Window> window(new Window(app, spec));
    const AppContext& config = app.context();

    window->m_content = adopt(webkit_user_content_manager_new());
    install_bridge(window->m_content.get(), config);
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
    g_signal_connect(window->m_content.get(), signal.c_str(), callback(&Window::on_message), window.get());

    // No developer tools and no zoom hot keys: WebKitGTK binds no zoom keys
    // of its own, and the client adds none.
    auto settings = adopt(webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE,
        "enable-write-console-messages-to-stdout", app.options().console_to_stdout ? TRUE : FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE,
        nullptr));
    if (!spec.gpu_compositing)
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* view = nullptr;
    if (related)
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view(),
                                       "user-content-manager", window->m_content.get(), "settings",
                                       settings.get(), nullptr));
    else
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       window->m_content.get(), "settings", settings.get(), nullptr));
    if (!view)
        return fail("cannot create the web view of " + spec.label);
    window->m_view = retain(WEBKIT_WEB_VIEW(view));

    GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!toplevel)
        return fail("cannot create the window " + spec.label);
    window->m_window = retain(GTK_WINDOW(toplevel));
    GtkWindow* gtk = window->m_window.get();
    gtk_window_set_title(gtk, spec.title.c_str());
    gtk_window_set_default_size(gtk, spec.size.width, spec.size.height);
    gtk_window_set_decorated(gtk, FALSE);
    gtk_window_set_resizable(gtk, spec.resizable ? TRUE : FALSE);
    gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
    gtk_window_set_skip_taskbar_hint(gtk, spec.in_taskbar ? FALSE : TRUE);
    if (spec.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = spec.min_size->width;
        geometry.min_height = spec.min_size->height;
        gtk_window_set_geometry_hints(gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (!spec.resizable) {
        // A window that cannot be resized takes its size from its content.
        gtk_widget_set_size_request(view, spec.size.width, spec.size.height);
    }

    gtk_container_add(GTK_CONTAINER(toplevel), view);
    gtk_widget_show(view);
    // Files dropped on the view are not opened: the view accepts no drops.
    gtk_drag_dest_unset(view);

    g_signal_connect(toplevel, "destroy", callback(&Window::on_destroy), window.get());
    g_signal_connect(toplevel, "configure-event", callback(&Window::on_configure), window.get());
    g_signal_connect(view, "decide-policy", callback(&Window::on_decide_policy), window.get());
    g_signal_connect(view, "load-failed", callback(&Window::on_load_failed), window.get());
    g_signal_connect(view, "create", callback(&Window::on_create), window.get());
    g_signal_connect(view, "context-menu", callback(&on_context_menu), nullptr);
    return window;
}

Window::~Window() { disconnect(); }

void Window::disconnect() {
    stop_waiting_for_page();
    if (m_content)
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_view)
        g_signal_handlers_disconnect_by_data(m_view.get(), this);
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
}

bool Window::shows_app_page() const { return !m_destroyed && is_app_uri(webkit_web_view_get_uri(m_view.get())); }

void Window::load() {
    const std::string uri = std::string(kAppOrigin) + "/" + m_spec.page;
    webkit_web_view_load_uri(m_view.get(), uri.c_str());
}

void Window::show() {
    if (!m_destroyed)
        gtk_widget_show(GTK_WIDGET(m_window.get()));
}

void Window::show_beneath(Window& above) {
    if (m_destroyed)
        return;
    // With a window manager a new window comes up on top of the others, and
    // with the focus: the one on screen is kept above all others first (the
    // manager sees that request before the new window's), and the new one
    // asks for no focus when it appears.
    if (!above.m_destroyed)
        gtk_window_set_keep_above(above.m_window.get(), TRUE);
    gtk_window_set_focus_on_map(m_window.get(), FALSE);
    // Without a manager showing raises the window; it goes back beneath the
    // other one in the same round of requests, before the server has
    // anything to draw.
    gtk_widget_show(GTK_WIDGET(m_window.get()));
    gtk_window_set_focus_on_map(m_window.get(), TRUE);
    GdkWindow* mine = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    GdkWindow* theirs = above.m_destroyed ? nullptr : gtk_widget_get_window(GTK_WIDGET(above.m_window.get()));
    if (mine && theirs)
        gdk_window_restack(mine, theirs, FALSE);
}

void Window::stop_keeping_above() {
    if (!m_destroyed)
        gtk_window_set_keep_above(m_window.get(), FALSE);
}

bool Window::on_screen() const { return !m_destroyed && gtk_widget_get_mapped(GTK_WIDGET(m_window.get())); }

namespace {

// What an answer of the page needs to find its window again: nothing once
// the window is gone.
struct PageWait {
    std::weak_ptr<void> token;
    Window* window;
};

// Resolves after the page's second animation frame from now: the first frame
// has then been drawn and handed to the window. A hidden page runs no
// animation frames, so this also waits for the page to see itself shown.
constexpr const char* kTwoFrames =
    "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";

// The window's own frames after the page's: the page's picture reaches the
// window asynchronously, within a frame or two of the window's.
constexpr int kWindowFrames = 3;

}  // namespace

void Window::when_page_drawn(std::chrono::milliseconds bound, std::function<void()> done) {
    stop_waiting_for_page();
    if (m_destroyed)
        return;
    m_page_drawn = std::move(done);
    m_page_draw_bound = g_timeout_add(static_cast<guint>(bound.count()), &Window::on_page_draw_bound, this);
    webkit_web_view_call_async_javascript_function(m_view.get(), kTwoFrames, -1, nullptr, kBridgeWorld, nullptr,
                                                   nullptr, &Window::on_page_frames,
                                                   new PageWait{m_page_token, this});
}

void Window::on_page_frames(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PageWait> wait(static_cast<PageWait*>(data));
    GError* raw = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw);
    GErrorPtr error(raw);
    if (value)
        g_object_unref(value);
    // A page that could not run the script (it was being replaced, say)
    // leaves the wait to its bound.
    if (wait->token.expired() || error)
        return;
    Window* window = wait->window;
    if (!window->m_page_drawn || window->m_window_frames)
        return;
    window->m_window_frames_left = kWindowFrames;
    window->m_window_frames = gtk_widget_add_tick_callback(GTK_WIDGET(window->m_view.get()), &Window::on_window_frame,
                                                           window, nullptr);
}

gboolean Window::on_window_frame(GtkWidget*, GdkFrameClock*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (--window->m_window_frames_left > 0)
        return G_SOURCE_CONTINUE;
    window->m_window_frames = 0;  // removed by returning G_SOURCE_REMOVE
    window->page_drawn();
    return G_SOURCE_REMOVE;
}

gboolean Window::on_page_draw_bound(gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->m_page_draw_bound = 0;  // removed by returning G_SOURCE_REMOVE
    // Said on standard error: what the window shows from now on (a blank
    // page, say) is then the page's own state, not a hand-over gone wrong.
    std::fprintf(stderr, "velmor-client: the page of the %s window had not drawn when its wait ran out; shown as it is\n",
                 window->label().c_str());
    window->page_drawn();
    return G_SOURCE_REMOVE;
}

void Window::page_drawn() {
    std::function<void()> done = std::move(m_page_drawn);
    stop_waiting_for_page();
    if (done)
        run_guarded(done);
}

void Window::stop_waiting_for_page() {
    m_page_drawn = nullptr;
    if (m_page_draw_bound) {
        g_source_remove(m_page_draw_bound);
        m_page_draw_bound = 0;
    }
    if (m_window_frames) {
        gtk_widget_remove_tick_callback(GTK_WIDGET(m_view.get()), m_window_frames);
        m_window_frames = 0;
    }
}

void Window::focus() {
    if (!m_destroyed)
        gtk_window_present(m_window.get());
}

void Window::destroy() {
    if (!m_destroyed)
        gtk_widget_destroy(GTK_WIDGET(m_window.get()));
}

void Window::minimize() {
    if (!m_destroyed)
        gtk_window_iconify(m_window.get());
}

void Window::toggle_maximize() {
    if (m_destroyed)
        return;
    if (gtk_window_is_maximized(m_window.get()))
        gtk_window_unmaximize(m_window.get());
    else
        gtk_window_maximize(m_window.get());
}

void Window::close() {
    std::weak_ptr<void> token = m_page_token;
    GtkWindow* window = m_window.get();
    dispatch(
        [token, window] {
            // The token expires with the window; the GtkWindow pointer is only
            // used while it lives.
            if (!token.expired())
                gtk_window_close(window);
        },
        When::Queued);
}

void Window::start_dragging() {
    if (m_destroyed)
        return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer)
        return;
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window.get(), 1, x, y, gtk_get_current_event_time());
}

bool Window::is_maximized() const { return !m_destroyed && gtk_window_is_maximized(m_window.get()); }

namespace {

// The window's state as the window system last told it; nothing before the
// window was first shown.
GdkWindowState window_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

}  // namespace

host::Point Window::position() const {
    gint x = 0;
    gint y = 0;
    if (!m_destroyed)
        gtk_window_get_position(m_window.get(), &x, &y);
    return {x, y};
}

host::Extent Window::size() const {
    gint width = 0;
    gint height = 0;
    if (!m_destroyed)
        gtk_window_get_size(m_window.get(), &width, &height);
    return {width, height};
}

int Window::scale_factor() const { return m_destroyed ? 1 : gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get())); }

std::string Window::title() const {
    const char* title = m_destroyed ? nullptr : gtk_window_get_title(m_window.get());
    return title ? title : "";
}

bool Window::dark_theme() const {
    if (m_destroyed)
        return false;
    GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(m_window.get()));
    gboolean prefer_dark = FALSE;
    gchar* raw = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &raw, nullptr);
    GCharPtr name(raw ? g_ascii_strdown(raw, -1) : nullptr);
    g_free(raw);
    // A dark variant of a theme is named so ("Adwaita-dark").
    return prefer_dark || (name && g_str_has_suffix(name.get(), "-dark"));
}

bool Window::is_minimized() const {
    return !m_destroyed && (window_state(m_window.get()) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool Window::is_fullscreen() const {
    return !m_destroyed && (window_state(m_window.get()) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

bool Window::is_decorated() const { return !m_destroyed && gtk_window_get_decorated(m_window.get()); }

bool Window::is_resizable() const { return !m_destroyed && gtk_window_get_resizable(m_window.get()); }

bool Window::is_closable() const { return !m_destroyed && gtk_window_get_deletable(m_window.get()); }

std::vector<host::Monitor> Window::monitors() const {
    std::vector<host::Monitor> list;
    if (m_destroyed)
        return list;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    const int count = gdk_display_get_n_monitors(display);
    for (int index = 0; index < count; ++index) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, index);
        if (!monitor)
            continue;
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        const char* model = gdk_monitor_get_model(monitor);
        list.push_back({model ? std::optional<std::string>(model) : std::nullopt,
                        {area.x, area.y},
                        {area.width, area.height},
                        gdk_monitor_get_scale_factor(monitor)});
    }
    return list;
}

host::Point Window::cursor_position() const {
    gint x = 0;
    gint y = 0;
    if (m_destroyed)
        return {x, y};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window.get()));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer)
        gdk_device_get_position(pointer, nullptr, &x, &y);
    return {x, y};
}

void Window::deliver(const std::string& text) {
    if (m_destroyed)
        return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "text", "s", text.c_str());
    // The values travel as arguments, never spliced into the script text.
    webkit_web_view_call_async_javascript_function(
        m_view.get(), "if (typeof __velmorDeliverEvent === 'function') __velmorDeliverEvent(text);", -1,
        g_variant_dict_end(&arguments), kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void Window::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (window->m_destroyed)
        return;
    window->m_destroyed = true;
    window->m_page_token.reset();
    window->disconnect();
    run_guarded([window] { window->m_app.on_window_destroyed(*window); });
}

gboolean Window::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (event->width != window->m_width || event->height != window->m_height) {
        window->m_width = event->width;
        window->m_height = event->height;
        run_guarded([window, event] {
            Json message = {{"event", "__velmor:window-resized"},
                            {"payload", {{"width", event->width}, {"height", event->height}}}};
            window->deliver(write_json_compact(message));
        });
    }
    return FALSE;
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
    auto* window = static_cast<Window*>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        const char* uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(navigation));
        const std::string target = uri ? uri : "";
        webkit_policy_decision_ignore(decision);
        open_outside(window->m_window.get(), target.c_str());
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // WebKitGTK 2.50 does not tell a navigation action of the main frame
        // from one of a nested frame (webkit_navigation_action_is_for_main_frame
        // is newer), so the main frame is held to our origin here, when the
        // answer to its main resource arrives and before anything of it is
        // shown. Nested frames (a plugin's embedded page) may load anything.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        if (is_app_uri(request ? webkit_uri_request_get_uri(request) : nullptr))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

gboolean Window::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
    // A refused or failed navigation away from the client leaves the current
    // page as it is, instead of the engine's error page.
    return is_app_uri(uri) ? FALSE : TRUE;
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    open_outside(static_cast<Window*>(self)->m_window.get(), request_uri(action));
    return nullptr;  // the client never opens a window of its own for a page
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* window = static_cast<Window*>(self);
    handle_bridge_message(window->m_app, *window, value, reply);
    return TRUE;
}

}  // namespace velmor::framework
