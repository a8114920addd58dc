// velmor-devhost: the bridge's test transport. It runs the very dispatcher and
// command bodies of the client without any window: one JSON request per line
// on standard input, one JSON line per answer or host event on standard
// output.
//
//   {"id":1,"cmd":"get_config","args":{}}           a backend command
//   {"id":2,"op":"emit","event":"app-ready","payload":null}
//   {"id":3,"op":"emitTo","target":"main","event":"x","payload":null}
//   {"id":4,"op":"dialog.open","options":{...}}     answered from the script, as
//                                                   are dialog.save and dialog.message
//   {"id":5,"op":"version"}                         and the other queries of the
//                                                   client's bridge, answered as
//                                                   its main window is at start
//   {"id":6,"op":"win.minimize"}                    window actions (no-ops)
//   {"op":"script.dialog","answers":[...]}          queues dialog answers
//
// Any other op is refused as the client's bridge refuses it, and so is a
// window op that names a window other than "main" (the page's).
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

#include "bridge_operations.hpp"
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

    void save_file(host::SaveDialogRequest, std::function<void(std::optional<std::string>)> done) override {
        Json answer = dialogs.next();
        done(answer.is_string() ? std::optional<std::string>(answer.get<std::string>()) : std::nullopt);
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

// What the client's bridge answers in its main window right after the
// start: the window of the packaged configuration (1280 x 820, undecorated,
// resizable), centred on one 1920 x 1080 monitor.
Json query_answer(const std::string& op) {
    static const std::map<std::string, Json, std::less<>> answers = {
        {"version", std::string(host::app_version())},
        {"app.name", host::kProductName},
        {"app.identifier", host::kAppIdentifier},
        {"app.frameworkVersion", host::kFrameworkVersion},
        {"win.isMaximized", false},
        {"win.isMinimized", false},
        {"win.isFullscreen", false},
        {"win.isDecorated", false},
        {"win.isResizable", true},
        {"win.isClosable", true},
        {"win.isMaximizable", true},
        {"win.isMinimizable", true},
        {"win.position", {{"x", 320}, {"y", 130}}},
        {"win.size", {{"width", 1280}, {"height", 820}}},
        {"win.scaleFactor", 1},
        {"win.title", "澜序 · 知行渐进"},
        {"win.theme", "light"},
        {"win.monitors", Json::array({{{"name", nullptr},
                                       {"position", {{"x", 0}, {"y", 0}}},
                                       {"size", {{"width", 1920}, {"height", 1080}}},
                                       {"scaleFactor", 1}}})},
        {"win.cursorPosition", {{"x", 0}, {"y", 0}}},
        {"win.labels", Json::array({host::kMainLabel})},
    };
    auto found = answers.find(op);
    return found == answers.end() ? Json() : found->second;
}

bool is_window_action(const std::string& op) {
    return op == "win.minimize" || op == "win.toggleMaximize" || op == "win.close" || op == "win.startDragging";
}

void handle_op(DevApp& app, const Json& id, const std::string& op, const Json& request) {
    if (op.rfind("win.", 0) == 0) {
        if (auto label = request.find("label"); label != request.end()) {
            if (!label->is_string())
                return answer(id, false, "malformed request");
            if (label->get<std::string>() != host::kMainLabel)
                return answer(id, false, "operation " + op + " on window " + label->get<std::string>() +
                                             " is not allowed");
        }
    }
    // The listed operations, as the client's bridge, and the script's own.
    if (!velmor::is_bridge_operation(op) && op != "script.dialog")
        return answer(id, false, "operation " + op + " is not allowed");
    if (op == "emit" || op == "emitTo") {
        // As the client's bridge does: an event without a name of text is
        // refused, never read as text (which would end the process).
        auto event = request.find("event");
        auto target = request.find("target");
        if (event == request.end() || !event->is_string() ||
            (op == "emitTo" && (target == request.end() || !target->is_string()))) {
            answer(id, false, "malformed request");
            return;
        }
        if (op == "emit") {
            app.emit(event->get<std::string>(), request.value("payload", Json(nullptr)));
        } else {
            // For the named window's page only: the host's own listeners do
            // not hear it.
            write_line({{"event", *event}, {"payload", request.value("payload", Json(nullptr))}, {"target", *target}});
        }
        answer(id, true, nullptr);
    } else if (op == "dialog.open" || op == "dialog.save" || op == "dialog.message") {
        answer(id, true, app.dialogs.next());
    } else if (op == "script.dialog") {
        app.dialogs.push(request.value("answers", Json::array()));
        if (!id.is_null())
            answer(id, true, nullptr);
    } else if (Json value = query_answer(op); !value.is_null()) {
        answer(id, true, value);
    } else if (is_window_action(op)) {
        answer(id, true, nullptr);
    } else {
        answer(id, false, "operation " + op + " is not allowed");
    }
}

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

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        std::optional<Json> request = velmor::read_json(line);
        if (!request || !request->is_object()) {
            answer(nullptr, false, "malformed request");
            continue;
        }
        Json id = request->value("id", Json(nullptr));
        if (auto op = request->find("op"); op != request->end() && op->is_string()) {
            handle_op(app, id, op->get<std::string>(), *request);
            continue;
        }
        auto cmd = request->find("cmd");
        if (cmd == request->end() || !cmd->is_string()) {
            answer(id, false, "malformed request");
            continue;
        }
        std::string name = cmd->get<std::string>();
        Json args = request->value("args", Json::object());
        host::Call call{name, std::move(args), host::Responder([id](bool ok, Json value) {
                            answer(id, ok, value);
                        })};
        if (!host::dispatch_command(services, std::move(call)))
            answer(id, false, host::not_found_message(name));
    }
    // Standard input closed: let the running calls answer, then leave.
    app.pool.wait_idle();
    return 0;
}
