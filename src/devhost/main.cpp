// velmor-devhost: the bridge's test transport. It runs the very dispatcher and
// command bodies of the client, and the client's routing of the bridge's own
// operations (host/bridge.hpp), without any window: one JSON request per line
// on standard input, one JSON line per answer or host event on standard
// output.
//
//   {"id":1,"cmd":"get_config","args":{}}           a backend command
//   {"id":2,"op":"emit","event":"app-ready","payload":null}
//   {"id":3,"op":"dialog.open","options":{...}}     any other request of the
//                                                   page, routed as the client
//                                                   routes it
//   {"op":"script.dialog","answers":[...]}          queues dialog answers
//
// The router asks this program only for what a window would do: a dialog is
// answered with the next scripted answer (a path or a list of paths, a
// button's name, or null for cancelled; none left: cancelled), the window
// actions change nothing, and the queries answer as the client's main window
// is right after the start. The sender is always that main window.
//
//   {"id":1,"ok":true,"value":...} / {"id":1,"ok":false,"error":"..."}
//   {"event":"update-download-progress","payload":{...}}
//   {"event":"x","payload":null,"target":"main"}    an event for one window
//   {"ready":{"assetFolders":[...]}}                once set-up is done
//   {"exit":0}                                      an exit request
//
// Data lives where the client keeps it, so tests point HOME and
// XDG_DATA_HOME at a temporary folder.
//
// With VELMOR_DEVHOST_HOLD_MOVE=N in its environment, a move of the data
// directory stops for good once N of its entries have moved, after the line
//   {"moveHeld":{"moved":N,"total":T}}
// so that a test can kill the process at that point of the move.

#include "host/bridge.hpp"
#include "host/host.hpp"
#include "support/json.hpp"
#include "support/task_pool.hpp"

#include "local/local.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

using velmor::Json;
namespace host = velmor::host;

std::mutex g_output_mutex;

void write_line(const Json& line) {
    std::string text = velmor::write_json_compact(line);
    std::lock_guard lock(g_output_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void answer(const Json& id, bool ok, const Json& value) {
    Json line = {{"id", id}, {"ok", ok}};
    line[ok ? "value" : "error"] = value;
    write_line(line);
}

class ScriptedDialogs {
public:
    void push(const Json& answers) {
        std::lock_guard lock(m_mutex);
        for (const auto& answer : answers)
            m_answers.push_back(answer);
    }
    // The next scripted answer, or null (cancelled) when none is left.
    Json next() {
        std::lock_guard lock(m_mutex);
        if (m_answers.empty())
            return nullptr;
        Json answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    // The next answer as a save dialog's: a path, or cancelled.
    std::optional<std::string> next_path() {
        const Json answer = next();
        return answer.is_string() ? std::optional<std::string>(answer.get<std::string>()) : std::nullopt;
    }

private:
    std::mutex m_mutex;
    std::deque<Json> m_answers;
};

class DevApp final : public host::AppHandle, public host::DialogService, public host::TaskRunner {
public:
    bool has_window(std::string_view) override { return false; }
    void show_window(std::string_view) override {}
    void focus_window(std::string_view) override {}
    void destroy_window(std::string_view) override {}

    void emit(std::string_view event, const Json& payload) override {
        std::vector<std::function<void(const Json&)>> handlers;
        {
            std::lock_guard lock(m_mutex);
            auto range = m_listeners.equal_range(std::string(event));
            for (auto it = range.first; it != range.second; ++it)
                handlers.push_back(it->second);
        }
        for (auto& handler : handlers)
            handler(payload);
        write_line({{"event", event}, {"payload", payload}});
    }

    void listen(std::string_view event, std::function<void(const Json&)> handler) override {
        std::lock_guard lock(m_mutex);
        m_listeners.emplace(std::string(event), std::move(handler));
    }

    void allow_asset_folder(const std::string& folder) override {
        std::lock_guard lock(m_mutex);
        m_asset_folders.push_back(folder);
    }

    void request_exit(int code) override {
        write_line({{"exit", code}});
        std::fflush(stdout);
        ::_exit(code);
    }

    void save_file(host::SaveDialogOptions, std::function<void(std::optional<std::string>)> done) override {
        done(dialogs.next_path());
    }

    void spawn(std::function<void()> task) override { pool.spawn(std::move(task)); }

    Json asset_folders() {
        std::lock_guard lock(m_mutex);
        return m_asset_folders;
    }

    ScriptedDialogs dialogs;
    velmor::TaskPool pool;

private:
    std::mutex m_mutex;
    std::multimap<std::string, std::function<void(const Json&)>> m_listeners;
    std::vector<std::string> m_asset_folders;
};

// The page's window for the router: the client's main window right after
// the start (the window of the packaged configuration, 1280 x 820,
// undecorated, resizable, centred on one 1920 x 1080 monitor), with the
// dialogs answered from the script.
class DevWindow final : public host::BridgeHooks {
public:
    DevWindow(DevApp& app, host::Services& services) : m_app(app), m_services(services) {}

    std::string_view label() const override { return host::kMainLabel; }
    bool shows_client_page() const override { return true; }
    bool invoke(host::Call call) override { return host::dispatch_command(m_services, std::move(call)); }

    void deliver_event(const std::string& event, const Json& payload) override { m_app.emit(event, payload); }
    void deliver_event_to(std::string_view label, const std::string& event, const Json& payload) override {
        // For the named window's page only: the host's own listeners do not
        // hear it.
        write_line({{"event", event}, {"payload", payload}, {"target", label}});
    }

    void open_dialog(const host::OpenDialogOptions&,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override {
        const Json answer = m_app.dialogs.next();
        if (answer.is_string())
            return done(std::vector<std::string>{answer.get<std::string>()});
        if (!answer.is_array())
            return done(std::nullopt);
        std::vector<std::string> paths;
        for (const Json& path : answer)
            if (path.is_string())
                paths.push_back(path.get<std::string>());
        done(std::move(paths));
    }
    void save_dialog(const host::SaveDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
        done(m_app.dialogs.next_path());
    }
    void message_dialog(const host::MessageOptions&,
                        std::function<void(std::optional<host::MessageAnswer>)> done) override {
        const Json answer = m_app.dialogs.next();
        for (host::MessageAnswer button : {host::MessageAnswer::Ok, host::MessageAnswer::Cancel,
                                           host::MessageAnswer::Yes, host::MessageAnswer::No})
            if (answer == host::message_answer_name(button))
                return done(button);
        done(std::nullopt);
    }

    void minimize() override {}
    void toggle_maximize() override {}
    void close() override {}
    void start_dragging() override {}

    bool flag(host::WindowFlag flag) const override {
        switch (flag) {
        case host::WindowFlag::Resizable:
        case host::WindowFlag::Closable:
        case host::WindowFlag::Maximizable:
        case host::WindowFlag::Minimizable:
            return true;
        case host::WindowFlag::Maximized:
        case host::WindowFlag::Minimized:
        case host::WindowFlag::Fullscreen:
        case host::WindowFlag::Decorated:
            return false;
        }
        return false;
    }
    host::Point position() const override { return {320, 130}; }
    host::Extent size() const override { return {1280, 820}; }
    int scale_factor() const override { return 1; }
    std::string title() const override { return "澜序 · 知行渐进"; }
    bool dark_theme() const override { return false; }
    std::vector<host::Monitor> monitors() const override { return {{std::nullopt, {0, 0}, {1920, 1080}, 1}}; }
    host::Point cursor_position() const override { return {0, 0}; }
    std::vector<std::string> window_labels() const override { return {host::kMainLabel}; }

private:
    DevApp& m_app;
    host::Services& m_services;
};

// Stops every move of the data directory for good after `hold_at` of its
// entries, once the line that says so is out.
void hold_moves_at(std::size_t hold_at) {
    velmor::local::set_move_step_hook_for_tests([hold_at](std::size_t moved, std::size_t total) {
        if (moved != hold_at)
            return;
        write_line({{"moveHeld", {{"moved", moved}, {"total", total}}}});
        for (;;)
            ::pause();
    });
}

}  // namespace

int main() {
    if (const char* hold = std::getenv("VELMOR_DEVHOST_HOLD_MOVE")) {
        char* end = nullptr;
        unsigned long long at = std::strtoull(hold, &end, 10);
        if (end != hold && *end == '\0' && at > 0)
            hold_moves_at(static_cast<std::size_t>(at));
    }
    DevApp app;
    host::Services services;
    services.app = &app;
    services.dialogs = &app;
    services.tasks = &app;
    host::app_setup(services);
    write_line({{"ready", {{"assetFolders", app.asset_folders()}}}});

    DevWindow window(app, services);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        std::optional<Json> request = velmor::read_json(line);
        const bool object = request && request->is_object();
        const Json id = object ? request->value("id", Json(nullptr)) : Json(nullptr);
        // The script's own operation, which no page has.
        if (object && request->value("op", Json(nullptr)) == "script.dialog") {
            app.dialogs.push(request->value("answers", Json::array()));
            if (!id.is_null())
                answer(id, true, nullptr);
            continue;
        }
        host::route_read_bridge_request(window, std::move(request),
                                        [id](bool ok, Json value) { answer(id, ok, value); });
    }
    // Standard input closed: let the running calls answer, then leave.
    app.pool.wait_idle();
    return 0;
}
