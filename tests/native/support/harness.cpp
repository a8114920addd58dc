/*
 * Stands in for the running application and sends commands through the host's dispatcher. FakeApp
 * records requests, events and folders under one mutex and calls listeners and dialog callbacks
 * after releasing it, so they may call the app again. A command's answer travels from the
 * responder through a promise to the future that start() returns, and call() and expect_ok() wait
 * on that future. TempHome points the home and XDG variables at a fresh folder and puts the old
 * values back at the end.
 */
#include "support/harness.hpp"

#include "local/local.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace velmor::testing {

bool FakeApp::has_window(std::string_view label) {
    std::lock_guard lock(mutex);
    return std::find(windows.begin(), windows.end(), label) != windows.end();
}
void FakeApp::show_window(std::string_view label) {
    std::lock_guard lock(mutex);
    requests.push_back("show " + std::string(label));
    recorded_more.notify_all();
}
void FakeApp::focus_window(std::string_view label) {
    std::lock_guard lock(mutex);
    requests.push_back("focus " + std::string(label));
    recorded_more.notify_all();
}
void FakeApp::destroy_window(std::string_view label) {
    std::lock_guard lock(mutex);
    requests.push_back("destroy " + std::string(label));
    recorded_more.notify_all();
    // From here on has_window is false for this label, as it would be for a window that is really
    // gone.
    windows.erase(std::remove(windows.begin(), windows.end(), label), windows.end());
}
void FakeApp::emit(std::string_view event, const Json& payload) {
    // Copied under the lock and called without it: a listener that asks for a window takes the
    // same mutex, which is not recursive, and would block forever.
    std::vector<std::function<void(const Json&)>> handlers;
    {
        std::lock_guard lock(mutex);
        emitted.emplace_back(std::string(event), payload);
        auto range = listeners.equal_range(std::string(event));
        for (auto it = range.first; it != range.second; ++it)
            handlers.push_back(it->second);
    }
    for (auto& handler : handlers)
        handler(payload);
}
void FakeApp::listen(std::string_view event, std::function<void(const Json&)> handler) {
    std::lock_guard lock(mutex);
    listeners.emplace(std::string(event), std::move(handler));
}
void FakeApp::allow_asset_folder(const std::string& folder) {
    std::lock_guard lock(mutex);
    asset_folders.push_back(folder);
}
void FakeApp::request_exit(int code) {
    std::lock_guard lock(mutex);
    exit_code = code;
    requests.push_back("exit " + std::to_string(code));
    recorded_more.notify_all();
}
void FakeApp::save_file(host::SaveDialogOptions request,
                        std::function<void(std::optional<std::string>)> done) {
    {
        std::lock_guard lock(mutex);
        save_requests.push_back(request);
    }
    // Runs on the caller's thread before save_file returns. Unless a test sets save_answer, the
    // result is empty.
    done(save_answer());
}
void FakeApp::spawn(std::function<void()> task) { pool.spawn(std::move(task)); }

std::vector<std::string> FakeApp::recorded() {
    std::lock_guard lock(mutex);
    return requests;
}

bool FakeApp::wait_for_request(const std::string& request, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    // The condition is checked before the first wait, so a request recorded earlier counts at
    // once.
    return recorded_more.wait_for(lock, limit, [&] {
        return std::find(requests.begin(), requests.end(), request) != requests.end();
    });
}

Harness::Harness() {
    // One fake fills three roles. In Harness app is declared before services, so services and its
    // delayed work are destroyed while the app they point to still exists.
    services.app = &app;
    services.dialogs = &app;
    services.tasks = &app;
}

std::future<Answer> Harness::start(const std::string& name, const Json& args) {
    // Shared because the responder may answer after start() has returned, and because the branch
    // for unknown names needs the promise too.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    host::Call call{name, args, host::Responder([promise](bool ok, Json value) {
                        promise->set_value(Answer{ok, std::move(value), true});
                    })};
    // An unknown name is answered here, with found set to false. This relies on the responder
    // staying unused in that case, since setting a promise twice throws.
    if (!host::dispatch_command(services, std::move(call)))
        promise->set_value(Answer{false, Json(host::not_found_message(name)), false});
    return future;
}

// Waits without a limit, so a command that never answers hangs the test.
Answer Harness::call(const std::string& name, const Json& args) { return start(name, args).get(); }

Json Harness::expect_ok(const std::string& name, const Json& args) {
    Answer answer = call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.error();
    return answer.value;
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    // mkdtemp returns null on failure, which becomes an empty path.
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

TempHome::TempHome() : m_path(make_temp_dir("velmor-home-")) {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const char* old = std::getenv(name);
        // Keeps unset apart from set but empty, so the destructor knows whether to remove the
        // variable or restore it.
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv("HOME", m_path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_path / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_path / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_path / "cache").c_str(), 1);
    local::reset_data_dir_for_tests();
}

TempHome::~TempHome() {
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    local::reset_data_dir_for_tests();
}

}  // namespace velmor::testing
