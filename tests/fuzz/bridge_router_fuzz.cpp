// The bridge's routing of a page's requests, as the client and the test
// transport both run it. The input is up to eight lines, each the JSON text
// of one request as a page could send it. The window behind the router
// answers every dialog at once (with nothing chosen, or with the paths and
// button the input's first byte picks), knows the commands whose names start
// with "k" and answers them at once, and changes nothing.
// Checks: every request is answered exactly once, a refusal is a text, and
// the window is asked for at most one thing per request.

#include "host/bridge.hpp"
#include "sandbox.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using velmor::fuzz::check;
using velmor::Json;
namespace host = velmor::host;

class QuietWindow final : public host::BridgeHooks {
public:
    int asked = 0;
    std::uint8_t pick = 0;

    std::string_view label() const override { return host::kMainLabel; }
    bool shows_client_page() const override { return true; }
    bool invoke(host::Call call) override {
        ++asked;
        if (!call.name.starts_with("k"))
            return false;
        call.responder.resolve(call.args);
        return true;
    }
    void deliver_event(const std::string&, const Json&) override { ++asked; }
    void deliver_event_to(std::string_view, const std::string&, const Json&) override { ++asked; }
    void open_dialog(const host::OpenDialogOptions&,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override {
        ++asked;
        if (pick % 3 == 0)
            return done(std::nullopt);
        done(std::vector<std::string>(pick % 3, "/tmp/chosen"));
    }
    void save_dialog(const host::SaveDialogOptions&, std::function<void(std::optional<std::string>)> done) override {
        ++asked;
        done(pick % 2 ? std::optional<std::string>("/tmp/saved") : std::nullopt);
    }
    void message_dialog(const host::MessageOptions&,
                        std::function<void(std::optional<host::MessageAnswer>)> done) override {
        ++asked;
        done(pick % 5 == 4 ? std::nullopt : std::optional<host::MessageAnswer>(static_cast<host::MessageAnswer>(pick % 5)));
    }
    void minimize() override { ++asked; }
    void toggle_maximize() override { ++asked; }
    void close() override { ++asked; }
    void start_dragging() override { ++asked; }
    bool flag(host::WindowFlag) const override { return pick % 2; }
    host::Point position() const override { return {pick, -pick}; }
    host::Extent size() const override { return {1280, 820}; }
    int scale_factor() const override { return 1; }
    std::string title() const override { return "标题"; }
    bool dark_theme() const override { return false; }
    std::vector<host::Monitor> monitors() const override { return {{std::nullopt, {0, 0}, {1920, 1080}, 1}}; }
    host::Point cursor_position() const override { return {0, 0}; }
    std::vector<std::string> window_labels() const override { return {host::kMainLabel}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmor::fuzz::Input input(data, size);
    QuietWindow window;
    window.pick = input.byte();
    for (int requests = 0; requests < 8 && !input.empty(); ++requests) {
        const std::string_view line = input.until('\n');
        window.asked = 0;
        int answers = 0;
        bool refusal_is_text = true;
        host::route_bridge_request(window, line, [&](bool ok, Json value) {
            ++answers;
            if (!ok && !(value.is_string() && !value.get<std::string>().empty()))
                refusal_is_text = false;
        });
        check(answers == 1, "a request was not answered exactly once");
        check(refusal_is_text, "a refusal is not a text");
        check(window.asked <= 1, "one request asked the window for more than one thing");
    }
    return 0;
}
