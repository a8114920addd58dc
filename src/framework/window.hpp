#pragma once

// One window of the configuration: an undecorated GtkWindow holding one web
// view of the shared context, with the bridge injected into its pages.

#include "framework/app_context.hpp"
#include "framework/gtk_handles.hpp"
#include "host/bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmor::framework {

class Application;

class Window {
public:
    // related: a window whose web process this one shares (saves one web
    // process for the second window).
    static Result<std::shared_ptr<Window>> create(Application& app, const WindowSpec& spec,
                                                  WebKitWebContext* context, Window* related);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_spec.label; }
    const WindowSpec& spec() const { return m_spec; }
    bool destroyed() const { return m_destroyed; }
    // Expires when the window is destroyed: answers still on their way to its
    // page check it.
    std::weak_ptr<void> page_token() const { return m_page_token; }
    GtkWindow* gtk_window() const { return m_window.get(); }
    WebKitWebView* view() const { return m_view.get(); }
    // True while the view shows a page of our own origin.
    bool shows_app_page() const;

    void load();
    void show();
    // Shown, but beneath above (a window of ours on screen), so that this one
    // can draw its page before it is seen. A window manager would stack the
    // new window on top: above stays above every other window until
    // stop_keeping_above().
    void show_beneath(Window& above);
    void stop_keeping_above();
    bool on_screen() const;
    // Calls done once the page has drawn a frame since now (two animation
    // frames of the page, then three of the window to take the picture in),
    // or once bound has passed, whichever comes first; never after the
    // window is gone.
    void when_page_drawn(std::chrono::milliseconds bound, std::function<void()> done);
    void focus();
    void destroy();  // at once; callers queue it
    void minimize();
    void toggle_maximize();
    void close();  // queued: the page that asked gets its answer first
    void start_dragging();
    bool is_maximized() const;

    // Read-only state, as the toolkit reports it. Positions and sizes are in
    // the toolkit's logical pixels (scale_factor() physical pixels each).
    host::Point position() const;
    host::Extent size() const;
    int scale_factor() const;
    std::string title() const;
    bool dark_theme() const;
    bool is_minimized() const;
    bool is_fullscreen() const;
    bool is_decorated() const;
    bool is_resizable() const;
    bool is_closable() const;
    bool is_maximizable() const { return m_spec.maximizable; }
    bool is_minimizable() const { return m_spec.minimizable; }
    // The monitors of the window's display, and the pointer on it.
    std::vector<host::Monitor> monitors() const;
    host::Point cursor_position() const;

    // Hands a host event ({event, payload} as JSON text) to the page.
    void deliver(const std::string& text);

private:
    Window(Application& app, const WindowSpec& spec);
    void disconnect();
    void page_drawn();
    void stop_waiting_for_page();

    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_page_frames(GObject* view, GAsyncResult* result, gpointer data);
    static gboolean on_window_frame(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
    static gboolean on_page_draw_bound(gpointer self);

    Application& m_app;
    WindowSpec m_spec;
    GObjectPtr<GtkWindow> m_window;
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<WebKitUserContentManager> m_content;
    std::shared_ptr<int> m_page_token = std::make_shared<int>(0);
    bool m_destroyed = false;
    std::function<void()> m_page_drawn;  // while waiting for the page to draw
    guint m_page_draw_bound = 0;
    guint m_window_frames = 0;
    int m_window_frames_left = 0;
    int m_width = 0;
    int m_height = 0;
};

}  // namespace velmor::framework
