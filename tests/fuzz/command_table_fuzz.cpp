// The command table with its argument decoding: calls as the page makes them,
// through the same table, in the sandbox. The input is up to eight lines
// "name<TAB>arguments", the arguments a JSON text (anything but an object
// reads as an empty one, as the transport does). The service address and
// every proxy point at a closed loopback port, so no call reaches a service.
// Paths that commands hand to the file system ("path", "filePath",
// "tmpPath" of the file commands) are taken below the sandbox's "files"
// folder; the save dialog answers with a file there.
// Checks: every call is answered exactly once, a refusal is a text, an
// unknown name is not answered, and the data folder stays in the sandbox.

#include "host/commands.hpp"
#include "host/host.hpp"
#include "local/local.hpp"
#include "sandbox.hpp"
#include "session/session.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>

namespace {

using velmor::fuzz::check;
namespace fs = std::filesystem;

class SandboxApp : public velmor::host::AppHandle, public velmor::host::DialogService, public velmor::host::TaskRunner {
public:
    bool has_window(std::string_view) override { return true; }
    void show_window(std::string_view) override {}
    void focus_window(std::string_view) override {}
    void destroy_window(std::string_view) override {}
    void emit(std::string_view, const velmor::Json&) override {}
    void listen(std::string_view, std::function<void(const velmor::Json&)>) override {}
    void allow_asset_folder(const std::string&) override {}
    void request_exit(int) override {}
    void save_file(velmor::host::SaveDialogOptions, std::function<void(std::optional<std::string>)> done) override {
        done((velmor::fuzz::root() / "home" / "files" / "export.out").string());
    }
    // Every call runs in the caller's thread, so an input runs the same way
    // each time.
    void spawn(std::function<void()> task) override { task(); }
};

std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

SandboxApp* app;
velmor::host::Services* services;
std::string closed_origin;

const std::set<std::string_view> kFileCommands = {"read_file_text", "read_file_base64", "import_theme",
                                                  "plugin_install", "update_run_installer", "upload_file",
                                                  "set_data_location"};

// A path argument taken below the sandbox's files folder; one that would
// climb out of it names a file that is not there.
void confine_paths(std::string_view name, velmor::Json& args) {
    if (!args.is_object() || !kFileCommands.count(name))
        return;
    const fs::path files = velmor::fuzz::root() / "home" / "files";
    for (const char* key : {"path", "filePath", "tmpPath"}) {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string())
            continue;
        fs::path confined = files / fs::path(it->get<std::string>()).relative_path();
        if (!velmor::fuzz::inside_sandbox(confined))
            confined = files / "outside";
        *it = confined.string();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmor::fuzz::enter_sandbox();
    closed_origin = "http://127.0.0.1:" + std::to_string(closed_port());
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY"})
        ::setenv(name, closed_origin.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    app = new SandboxApp;
    services = new velmor::host::Services;
    services->app = app;
    services->dialogs = app;
    services->tasks = app;
    services->state = velmor::session::build_app_state();
    velmor::session::set_client_timeout_for_tests(*services->state, std::chrono::milliseconds(2000));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    fuzz::reset_home();
    session::clear_cookies(*services->state);
    session::set_base_url(*services->state, closed_origin);
    fs::create_directories(fuzz::root() / "home" / "files");

    fuzz::Input input(data, size);
    for (int calls = 0; calls < 8 && !input.empty(); ++calls) {
        const std::string line(input.until('\n'));
        const std::size_t tab = line.find('\t');
        const std::string name = line.substr(0, tab);
        Json args = Json::object();
        if (tab != std::string::npos)
            if (std::optional<Json> value = read_json(std::string_view(line).substr(tab + 1)))
                args = std::move(*value);
        confine_paths(name, args);

        auto answers = std::make_shared<std::atomic<int>>(0);
        auto refusal_is_text = std::make_shared<std::atomic<bool>>(true);
        host::Call call{name, args, host::Responder([answers, refusal_is_text](bool ok, Json value) {
                            ++*answers;
                            if (!ok && !(value.is_string() && !value.get<std::string>().empty()))
                                *refusal_is_text = false;
                        })};
        const bool known = host::dispatch_command(*services, std::move(call));
        check(known == (host::find_command(name) != nullptr), "dispatch disagrees with the table on a name");
        check(answers->load() == (known ? 1 : 0), "a call was not answered exactly once");
        check(refusal_is_text->load(), "a refusal is not a text");
        check(fuzz::inside_sandbox(local::current_data_dir()), "the data folder left the sandbox");
        // The address may change within an input, but never to a service.
        session::set_base_url(*services->state, closed_origin);
    }
    return 0;
}
