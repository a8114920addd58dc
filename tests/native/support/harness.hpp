#pragma once

// Runs commands the way the page does: a name and a JSON argument object
// through dispatch_command, answered through the responder.

#include "host/host.hpp"
#include "support/task_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::testing {

struct Answer {
    bool ok = false;
    Json value;  // the result, or the rejection string
    bool found = true;
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// A stand-in for the running application that records what was asked of it.
class FakeApp : public host::AppHandle, public host::DialogService, public host::TaskRunner {
public:
    std::vector<std::string> windows{host::kSplashLabel, host::kMainLabel};
    std::vector<std::string> requests;  // "show main", "focus main", "destroy splashscreen", ...
    std::vector<std::pair<std::string, Json>> emitted;
    std::vector<std::string> asset_folders;
    std::vector<host::SaveDialogOptions> save_requests;
    std::function<std::optional<std::string>()> save_answer = [] { return std::nullopt; };
    int exit_code = -1;

    bool has_window(std::string_view label) override;
    void show_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    void destroy_window(std::string_view label) override;
    void emit(std::string_view event, const Json& payload) override;
    void listen(std::string_view event, std::function<void(const Json&)> handler) override;
    void allow_asset_folder(const std::string& folder) override;
    void request_exit(int code) override;
    void save_file(host::SaveDialogOptions request,
                   std::function<void(std::optional<std::string>)> done) override;
    void spawn(std::function<void()> task) override;

    std::vector<std::string> recorded();
    // Waits until the request has been recorded; false when it has not
    // been within the limit.
    bool wait_for_request(const std::string& request, std::chrono::seconds limit = std::chrono::seconds(30));

    std::mutex mutex;
    std::condition_variable recorded_more;
    std::multimap<std::string, std::function<void(const Json&)>> listeners;
    TaskPool pool;
};

class Harness {
public:
    Harness();
    // Runs one command and waits for its answer.
    Answer call(const std::string& name, const Json& args = Json::object());
    // Runs one command that must resolve; a rejection fails the test and
    // yields its message.
    Json expect_ok(const std::string& name, const Json& args = Json::object());
    // Starts one command; the future becomes ready with its answer.
    std::future<Answer> start(const std::string& name, const Json& args = Json::object());

    FakeApp app;
    host::Services services;
};

// A fresh folder for HOME and the XDG folders of one test, removed afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::map<std::string, std::optional<std::string>> m_saved;
};

std::filesystem::path make_temp_dir(const std::string& prefix = "velmor-test-");

// Polls until `met` holds, for as long as a loaded machine may need; false
// when it never did.
template <typename Condition>
bool eventually(Condition met, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!met()) {
        if (std::chrono::steady_clock::now() >= give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace velmor::testing
