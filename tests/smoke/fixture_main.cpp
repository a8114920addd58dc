// A client of the real framework for the smoke tests and the bridge benchmark:
// the same windows, schemes and bridge as velmor-client, with its own fixture
// pages and a few commands of its own in front of the host's table. Being a
// test program it takes its settings from the environment:
//   SMOKE_GATE_DIR   folder in which the test creates the files smoke_wait waits for
//   SMOKE_TOKEN      a text the pages store in local storage
//   SMOKE_HTTP_PORT  a loopback port the test serves, for the navigation probe
//   BENCH_PLAN       what a benchmark page is to measure (JSON text)
//
// Fixture commands:
//   smoke_echo {value}      resolves with value, from a task on the pool
//   smoke_nothing           resolves with null, at once on the main thread
//   smoke_report {...}      prints "SMOKE <json>" on standard output
//   smoke_prepare           lays out the asset-scheme probe files
//   smoke_wait {name}       resolves true once SMOKE_GATE_DIR/<name> exists
//   smoke_save {name}       the host's own save dialog; resolves with the path or null
//   smoke_exit_after_installer   what the updater does after launching an installer
//   bench_tick              resolves with null from a task on the pool, like
//                           a backend command with no work
//   bench_missing           not a command: rejected as not found
//   bench_ticks             the intervals between the arrivals of the bench_*
//                           calls since the last bench_ticks, in microseconds,
//                           measured here on the main thread
//   bench_plan              resolves with the text of BENCH_PLAN, or null

#include "framework/application.hpp"
#include "local/local.hpp"
#include "platform/platform.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmor::Json;
namespace host = velmor::host;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void report(const Json& value) {
    static std::mutex mutex;
    const std::string line = "SMOKE " + velmor::write_json_compact(value) + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    (void)velmor::platform::write_file_atomic(path, text);
}

// Files inside the plugins folder (the asset scope) and beside it (outside).
Json prepare() {
    const fs::path plugins = velmor::local::plugins_dir();
    const fs::path data = plugins.parent_path();
    const fs::path probe = plugins / "probe";
    std::error_code ignored;
    write(probe / "hello.txt", "hello asset");
    write(probe / "名 字 #1.txt", "unicode asset");
    write(probe / "mod.mjs", "export const answer = 42;\n");
    fs::create_directories(probe / "folder", ignored);
    write(data / "outside.txt", "outside");
    write(data / "plugins-evil" / "x.txt", "sibling");
    fs::remove(probe / "link-out", ignored);
    fs::create_symlink(data / "outside.txt", probe / "link-out", ignored);
    return {{"plugins", plugins.string()},
            {"data", data.string()},
            {"token", env("SMOKE_TOKEN")},
            {"httpPort", env("SMOKE_HTTP_PORT")}};
}

bool wait_for_gate(const std::string& name) {
    const fs::path gate = fs::path(env("SMOKE_GATE_DIR")) / name;
    for (int i = 0; i < 1200; ++i) {
        if (fs::exists(gate))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Arrival times of the bench_* calls; touched on the main thread only.
std::vector<std::chrono::steady_clock::time_point> g_ticks;

Json tick_intervals() {
    Json intervals = Json::array();
    for (std::size_t i = 1; i < g_ticks.size(); ++i)
        intervals.push_back(std::chrono::duration<double, std::micro>(g_ticks[i] - g_ticks[i - 1]).count());
    Json span = g_ticks.empty() ? Json(0.0)
                                : Json(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                                                 g_ticks.front())
                                           .count());
    g_ticks.clear();
    return {{"intervals", intervals}, {"spanToNow", span}};
}

bool fixture_invoke(host::Services& services, host::Call call) {
    if (call.name == "bench_tick") {
        g_ticks.push_back(std::chrono::steady_clock::now());
        services.tasks->spawn([call] { call.responder.resolve(nullptr); });
        return true;
    }
    if (call.name == "bench_missing") {
        g_ticks.push_back(std::chrono::steady_clock::now());
        return host::dispatch_command(services, std::move(call));
    }
    if (call.name == "bench_ticks") {
        call.responder.resolve(tick_intervals());
        return true;
    }
    if (call.name == "bench_plan") {
        const char* plan = std::getenv("BENCH_PLAN");
        call.responder.resolve(plan ? Json(plan) : Json(nullptr));
        return true;
    }
    const Json value = call.args.is_object() && call.args.contains("value") ? call.args["value"] : Json(nullptr);
    if (call.name == "smoke_echo") {
        services.tasks->spawn([call, value] { call.responder.resolve(value); });
        return true;
    }
    if (call.name == "smoke_nothing") {
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.name == "smoke_report") {
        report(call.args);
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.name == "smoke_prepare") {
        services.tasks->spawn([call] { call.responder.resolve(prepare()); });
        return true;
    }
    if (call.name == "smoke_save") {
        host::SaveDialogOptions request;
        request.name = call.args.is_object() ? call.args.value("name", std::string()) : std::string();
        request.filters = {{"Text", {"txt"}}};
        services.dialogs->save_file(std::move(request), [call](std::optional<std::string> path) {
            call.responder.resolve(path ? Json(*path) : Json(nullptr));
        });
        return true;
    }
    if (call.name == "smoke_exit_after_installer") {
        host::exit_after_installer(services);
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.name == "smoke_wait") {
        std::string name = call.args.is_object() ? call.args.value("name", std::string()) : std::string();
        services.tasks->spawn([call, name] { call.responder.resolve(wait_for_gate(name)); });
        return true;
    }
    return host::dispatch_command(services, std::move(call));
}

}  // namespace

int main() {
    velmor::framework::RunOptions options;
    options.invoke = fixture_invoke;
    options.console_to_stdout = true;
    velmor::framework::run(std::move(options));
}
