#pragma once

// The running application: the windows of the packaged configuration, the
// shared web context with its two schemes, application events, the task pool
// and the exit. It is what the host sees as AppHandle, DialogService and
// TaskRunner.

#include "framework/app_context.hpp"
#include "framework/gtk_handles.hpp"
#include "framework/schemes.hpp"
#include "host/host.hpp"
#include "support/task_pool.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velmor::framework {

class Window;

// How a page's command call reaches the host: host::dispatch_command in the
// client; the smoke-test fixtures put commands of their own in front of it.
// Returns false, without answering, for a name it does not know.
using InvokeHandler = std::function<bool(host::Services& services, host::Call call)>;

struct RunOptions {
    InvokeHandler invoke;                // empty: host::dispatch_command
    bool console_to_stdout = false;      // page console messages on standard output
};

class Application final : public host::AppHandle, public host::DialogService, public host::TaskRunner {
public:
    static Result<std::unique_ptr<Application>> create(AppContext context, RunOptions options);
    ~Application() override;

    // Runs the set-up step and then the main loop until no window is left or
    // an exit is requested; returns the exit code.
    int run();

    // host::AppHandle
    bool has_window(std::string_view label) override;
    void show_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    void destroy_window(std::string_view label) override;
    void emit(std::string_view event, const Json& payload) override;
    void listen(std::string_view event, std::function<void(const Json&)> handler) override;
    void allow_asset_folder(const std::string& folder) override;
    void request_exit(int code) override;

    // host::DialogService
    void save_file(host::SaveDialogOptions request,
                   std::function<void(std::optional<std::string>)> done) override;

    // host::TaskRunner
    void spawn(std::function<void()> task) override;

    // For the windows and the bridge; main thread only.
    bool invoke(host::Call call);
    void deliver_event(const std::string& event, const Json& payload);
    // An event for the page of one window only: the host's own listeners
    // and the other windows do not hear it. No such window: nobody does.
    void deliver_event_to(std::string_view label, const std::string& event, const Json& payload);
    // The labels of the windows that exist, in the order they were made.
    std::vector<std::string> window_labels() const;
    void on_window_destroyed(Window& window);
    const AppContext& context() const { return m_context; }
    const RunOptions& options() const { return m_options; }

private:
    Application(AppContext context, RunOptions options);
    Result<void> open_windows();
    std::shared_ptr<Window> find_window(std::string_view label) const;
    void quit_loop();
    // A window shown while another of ours is on screen comes up beneath it
    // and takes over only once its page has drawn: until then the requests
    // to focus a window or destroy one wait, in their order.
    void hold_during_hand_over(std::function<void()> request);
    void end_hand_over();

    AppContext m_context;
    RunOptions m_options;
    TaskPool m_pool;
    host::Services m_services;
    AppScheme m_app_scheme;
    AssetScheme m_asset_scheme;
    GObjectPtr<WebKitWebContext> m_web_context;

    std::vector<std::shared_ptr<Window>> m_windows;  // main thread only
    // Main thread only: the window being handed over to, and what waits.
    Window* m_hand_over = nullptr;
    std::weak_ptr<Window> m_hand_over_from;  // kept above meanwhile
    std::vector<std::function<void()>> m_held;

    mutable std::mutex m_mutex;  // guards the labels and the listeners
    std::set<std::string, std::less<>> m_labels;
    std::multimap<std::string, std::function<void(const Json&)>, std::less<>> m_listeners;

    std::atomic<bool> m_loop_running{false};
    std::atomic<bool> m_setup_done{false};
    std::atomic<int> m_exit_code{0};
    bool m_quitting = false;
};

// Builds the packaged configuration on a thread with an 8 MiB stack, then the
// application, and runs it. Never returns: the process ends with the exit
// code of the application, or 101 after a message on standard error when the
// configuration or the application cannot be built.
[[noreturn]] void run(RunOptions options = {});

}  // namespace velmor::framework
