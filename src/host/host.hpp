#pragma once

// The host: start-up, the reveal of the main window, the command table and the
// decoding of page arguments. It knows the running application only through
// the small interfaces below, which the framework implements for the real
// windows and the test transport and the tests implement with fakes.

#include "support/delayed_tasks.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::session {
struct AppState;
}

namespace velmor::host {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kSplashLabel = "splashscreen";
inline constexpr const char* kAppReadyEvent = "app-ready";

// The running application as command bodies and the reveal see it. Every
// member may be called from any thread; requests made off the main thread are
// queued to the main loop in the order they were made.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual bool has_window(std::string_view label) = 0;
    virtual void show_window(std::string_view label) = 0;
    virtual void focus_window(std::string_view label) = 0;
    // Always queued to the main loop, never carried out inside the caller.
    virtual void destroy_window(std::string_view label) = 0;

    // Application events: emit reaches every page and every native listener.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    virtual void listen(std::string_view event, std::function<void(const Json& payload)> handler) = 0;

    // Lets the asset scheme serve every file below this folder. Only
    // honoured during start-up.
    virtual void allow_asset_folder(const std::string& folder) = 0;

    // Ends the main loop with this exit code; if the loop cannot be reached
    // the process ends at once with the same code.
    virtual void request_exit(int code) = 0;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// A save dialog: the folder it opens in and the file name it proposes, and
// its filters. The host's own export asks with a name only; a page's
// dialog.save may propose a folder too.
struct SaveDialogOptions {
    std::string folder;  // empty: the toolkit's choice
    std::string name;    // proposed file name
    std::vector<FileFilter> filters;
};

// Native dialogs the host opens itself. The callback runs on the main thread
// once the user has chosen (a path) or cancelled (nullopt).
class DialogService {
public:
    virtual ~DialogService() = default;
    virtual void save_file(SaveDialogOptions options,
                           std::function<void(std::optional<std::string> path)> done) = 0;
};

// The pool on which command bodies run.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual void spawn(std::function<void()> task) = 0;
};

// Everything a command may be handed besides its page arguments.
struct Services {
    AppHandle* app = nullptr;
    DialogService* dialogs = nullptr;
    TaskRunner* tasks = nullptr;
    std::shared_ptr<session::AppState> state;
    // Work due later, which uses the application: its owner stops it before
    // the application goes (and it stops by itself with the services).
    DelayedTasks delayed;
};

// Answers one page call exactly once; later answers are ignored. The
// function it wraps is the transport's and may be called from any thread.
class Responder {
public:
    using Sink = std::function<void(bool ok, Json value)>;
    explicit Responder(Sink sink) : m_sink(std::make_shared<Sink>(std::move(sink))) {}

    void resolve(Json value) const { answer(true, std::move(value)); }
    void reject(std::string message) const { answer(false, Json(std::move(message))); }

private:
    void answer(bool ok, Json value) const {
        if (m_answered->exchange(true))
            return;
        (*m_sink)(ok, std::move(value));
    }
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<std::atomic<bool>> m_answered = std::make_shared<std::atomic<bool>>(false);
};

struct Call {
    std::string name;
    Json args;  // an object; anything else is read as an empty one
    Responder responder;
};

// Hands a page call to its command's wrapper. Returns false, without
// answering, when the name is not one of the table's; the transport then
// rejects with not_found_message(name).
bool dispatch_command(Services& services, Call call);
std::string not_found_message(std::string_view name);

// Start-up and the reveal of the main window.
void app_setup(Services& services);
void reveal_main_window(const std::shared_ptr<std::atomic<bool>>& flag, AppHandle& app);
void on_main_window_destroyed(std::string_view label, AppHandle& app);
// Asks the application to exit a moment after an installer was started.
void exit_after_installer(Services& services);

// Product data of the packaged configuration.
inline constexpr const char* kProductName = "澜序客户端";
inline constexpr const char* kAppIdentifier = "com.velmor.client";
// The version of the framework's side of the bridge as pages and plugins see
// it; raised whenever its members change.
inline constexpr const char* kFrameworkVersion = "1.1.0";
std::string_view app_version();

}  // namespace velmor::host
