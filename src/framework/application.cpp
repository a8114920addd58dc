#include "framework/application.hpp"

#include "framework/dialogs.hpp"
#include "framework/guard.hpp"
#include "framework/main_loop.hpp"
#include "framework/window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdio>
#include <utility>
#include <pthread.h>
#include <unistd.h>

namespace velmor::framework {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// The longest a hand-over waits for the new window's page to draw: a page
// that runs no frames at all (a hung script) is shown all the same. On a
// busy machine the first frame of the main page (the engine sets up its
// compositing then) has taken more than two seconds; the bound is the time
// the host gives a page to say it is ready.
constexpr std::chrono::milliseconds kHandOverBound{8000};

[[noreturn]] void exit_now(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "velmor-client: %s\n", message.c_str());
    exit_now(101);
}

void set_default_icon(GBytes* png) {
    auto stream = adopt(g_memory_input_stream_new_from_bytes(png));
    GError* raw = nullptr;
    auto pixbuf = adopt(gdk_pixbuf_new_from_stream(stream.get(), nullptr, &raw));
    GErrorPtr ignored(raw);
    if (pixbuf)
        gtk_window_set_default_icon(pixbuf.get());
}

// The website data of both windows (local storage above all: the splash
// page reads what the main page stored) lives under the user's XDG folders.
GObjectPtr<WebKitWebContext> make_web_context() {
    GCharPtr data(g_build_filename(g_get_user_data_dir(), host::kAppIdentifier, "webkit", nullptr));
    GCharPtr cache(g_build_filename(g_get_user_cache_dir(), host::kAppIdentifier, "webkit", nullptr));
    auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.get(), "base-cache-directory",
                                                         cache.get(), nullptr));
    return adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace

Application::Application(AppContext context, RunOptions options)
    : m_context(std::move(context)), m_options(std::move(options)), m_app_scheme(m_context.ui) {
    if (!m_options.invoke)
        m_options.invoke = [](host::Services& services, host::Call call) {
            return host::dispatch_command(services, std::move(call));
        };
    m_services.app = this;
    m_services.dialogs = this;
    m_services.tasks = this;
}

Application::~Application() {
    // Delayed work uses the windows and the listeners: it ends first.
    m_services.delayed.stop();
}

Result<std::unique_ptr<Application>> Application::create(AppContext context, RunOptions options) {
    g_set_prgname(host::kAppIdentifier);
    g_set_application_name(host::kProductName);
    if (!gtk_init_check(nullptr, nullptr))
        return fail("cannot open the display");
    claim_main_thread();

    std::unique_ptr<Application> app(new Application(std::move(context), std::move(options)));
    set_default_icon(app->m_context.icon.get());
    app->m_web_context = make_web_context();
    if (!app->m_web_context)
        return fail("cannot create the web context");
    register_schemes(app->m_web_context.get(), app->m_app_scheme, app->m_asset_scheme);
    VELMOR_TRY_VOID(app->open_windows());
    return app;
}

Result<void> Application::open_windows() {
    // In the configured order; every later window shares the first one's web
    // process, which saves the memory of a second one.
    // All of them exist before any is shown, so a window that cannot be
    // built ends the start before anything appeared on screen.
    Window* first = nullptr;
    for (const WindowSpec& spec : m_context.windows) {
        std::shared_ptr<Window> window = VELMOR_TRY(Window::create(*this, spec, m_web_context.get(), first));
        if (!first)
            first = window.get();
        m_windows.push_back(std::move(window));
    }
    for (const auto& window : m_windows) {
        {
            std::lock_guard lock(m_mutex);
            m_labels.insert(window->label());
        }
        window->load();
        if (window->spec().visible)
            window->show();
    }
    return {};
}

int Application::run() {
    m_loop_running = true;
    // The set-up step runs before the loop handles any event, so its state
    // and listeners exist before any page can call a command or emit. A
    // failure in it (the fallback thread cannot be started, say) is fatal:
    // the guard hands back what it said, for the message.
    if (std::optional<std::string> thrown = run_guarded([this] { host::app_setup(m_services); }))
        fatal(thrown->empty() ? std::string("the set-up step failed") : "the set-up step failed: " + *thrown);
    m_setup_done = true;
    if (!m_windows.empty() && !m_quitting)
        gtk_main();
    m_services.delayed.stop();
    m_loop_running = false;
    return m_exit_code;
}

std::shared_ptr<Window> Application::find_window(std::string_view label) const {
    for (const auto& window : m_windows)
        if (window->label() == label && !window->destroyed())
            return window;
    return nullptr;
}

bool Application::has_window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    return m_labels.find(label) != m_labels.end();
}

void Application::show_window(std::string_view label) {
    dispatch([this, label = std::string(label)] {
        std::shared_ptr<Window> window = find_window(label);
        if (!window)
            return;
        std::shared_ptr<Window> above;
        for (const auto& other : m_windows)
            if (other != window && other->on_screen())
                above = other;
        // A window that is up already, or nothing of ours on screen to stand
        // in for it: shown as it is.
        if (m_hand_over || window->on_screen() || !above) {
            window->show();
            return;
        }
        // The hand-over: the new window draws its page beneath the one on
        // screen, so that nobody sees it blank.
        m_hand_over = window.get();
        m_hand_over_from = above;
        window->show_beneath(*above);
        window->when_page_drawn(kHandOverBound, [this] { end_hand_over(); });
    });
}

void Application::focus_window(std::string_view label) {
    dispatch([this, label = std::string(label)] {
        hold_during_hand_over([this, label] {
            if (auto window = find_window(label))
                window->focus();
        });
    });
}

void Application::destroy_window(std::string_view label) {
    dispatch(
        [this, label = std::string(label)] {
            hold_during_hand_over([this, label] {
                if (auto window = find_window(label))
                    window->destroy();
            });
        },
        When::Queued);
}

void Application::hold_during_hand_over(std::function<void()> request) {
    if (m_hand_over)
        m_held.push_back(std::move(request));
    else
        request();
}

void Application::end_hand_over() {
    m_hand_over = nullptr;
    if (auto from = std::exchange(m_hand_over_from, {}).lock())
        from->stop_keeping_above();
    // Each in a round of the loop of its own, as a destroy request always is.
    for (auto& request : std::exchange(m_held, {}))
        dispatch(std::move(request), When::Queued);
}

void Application::emit(std::string_view event, const Json& payload) {
    dispatch([this, event = std::string(event), payload] { deliver_event(event, payload); });
}

void Application::deliver_event(const std::string& event, const Json& payload) {
    std::vector<std::function<void(const Json&)>> handlers;
    {
        std::lock_guard lock(m_mutex);
        auto range = m_listeners.equal_range(event);
        for (auto it = range.first; it != range.second; ++it)
            handlers.push_back(it->second);
    }
    // Each listener on its own: one that throws keeps neither the others
    // nor the pages from hearing the event.
    for (const auto& handler : handlers)
        run_guarded([&] { handler(payload); });
    const std::string text = write_json_compact(Json{{"event", event}, {"payload", payload}});
    const auto windows = m_windows;
    for (const auto& window : windows)
        window->deliver(text);
}

void Application::deliver_event_to(std::string_view label, const std::string& event, const Json& payload) {
    if (auto window = find_window(label))
        window->deliver(write_json_compact(Json{{"event", event}, {"payload", payload}}));
}

std::vector<std::string> Application::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& window : m_windows)
        if (!window->destroyed())
            labels.push_back(window->label());
    return labels;
}

void Application::listen(std::string_view event, std::function<void(const Json&)> handler) {
    std::lock_guard lock(m_mutex);
    m_listeners.emplace(std::string(event), std::move(handler));
}

void Application::allow_asset_folder(const std::string& folder) {
    // The scope is fixed once start-up is over.
    if (m_setup_done)
        return;
    m_asset_scheme.allow(folder);
}

void Application::request_exit(int code) {
    if (!m_loop_running)
        exit_now(code);  // the loop is gone: nothing else could carry the request
    m_exit_code = code;
    dispatch(
        [this] {
            for (const auto& window : std::vector(m_windows))
                window->destroy();
            quit_loop();
        },
        When::Queued);
}

void Application::quit_loop() {
    if (m_quitting)
        return;
    m_quitting = true;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void Application::on_window_destroyed(Window& window) {
    const std::string label = window.label();
    if (m_hand_over == &window)
        end_hand_over();
    {
        std::lock_guard lock(m_mutex);
        m_labels.erase(label);
    }
    // The object itself goes once GTK has finished destroying its widgets.
    std::shared_ptr<Window> gone;
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it)
        if (it->get() == &window) {
            gone = *it;
            m_windows.erase(it);
            break;
        }
    dispatch([gone] {}, When::Queued);

    host::on_main_window_destroyed(label, *this);
    if (m_windows.empty())
        quit_loop();
}

void Application::save_file(host::SaveDialogOptions request, std::function<void(std::optional<std::string>)> done) {
    dispatch([this, request = std::move(request), done = std::move(done)] {
        std::shared_ptr<Window> parent = find_window(host::kMainLabel);
        show_save_dialog(parent ? parent->gtk_window() : nullptr, request, done);
    });
}

void Application::spawn(std::function<void()> task) { m_pool.spawn(std::move(task)); }

bool Application::invoke(host::Call call) { return m_options.invoke(m_services, std::move(call)); }

namespace {

struct ContextSlot {
    std::optional<Result<AppContext>> context;
};

void* context_thread_body(void* data) {
    auto* slot = static_cast<ContextSlot*>(data);
    slot->context.emplace(build_app_context());
    return nullptr;
}

}  // namespace

void run(RunOptions options) {
    ContextSlot slot;
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, kContextThreadStack) != 0 ||
        pthread_create(&thread, &attributes, &context_thread_body, &slot) != 0)
        fatal("cannot start the thread that builds the packaged configuration");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (!slot.context || !slot.context->ok())
        fatal("the packaged configuration failed during creation: " +
              (slot.context ? slot.context->error().message : std::string("no result")));

    Result<std::unique_ptr<Application>> app =
        Application::create(std::move(*slot.context).value(), std::move(options));
    if (!app)
        fatal("cannot build the application: " + app.error().message);
    const int code = app.value()->run();
    // Command bodies may still be running on the pool (a long download): the
    // process ends without waiting for them, and without tearing down what
    // they might still use.
    exit_now(code);
}

}  // namespace velmor::framework
