// "config.json" and "location.json", in the sandbox. The first byte picks
// the file:
//   0  the rest is "config.json": get_config gives its non-empty string
//      "base_url", else the default address; set_base_url of that address
//      stores it so that it reads back the same, and an empty one stores
//      the default;
//   1  the rest is "location.json" ("<home>" stands for the sandbox's home
//      folder, so that recorded folders can exist): the recorded folder is
//      its string "dir", and the start-up chooses it exactly when it is an
//      absolute path naming a folder, else the default folder.

#include "local/local.hpp"
#include "sandbox.hpp"
#include "session/session.hpp"
#include "session/state.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmor::fuzz::enter_sandbox();
    return 0;
}

namespace {

using velmor::fuzz::check;
namespace fs = std::filesystem;

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    fuzz::reset_home();
    fuzz::Input input(data, size);
    const fs::path home = fuzz::root() / "home";
    if (input.byte() % 2 == 0) {
        const std::string_view text = input.rest();
        const fs::path config = local::current_data_dir() / "config.json";
        check(fuzz::inside_sandbox(config), "the config file is outside the sandbox");
        fuzz::write_bytes(config, text);
        std::string expected = session::default_base_url();
        if (std::optional<Json> value = read_json(text); value && value->is_object()) {
            auto member = value->find("base_url");
            if (member != value->end() && member->is_string() && !member->get<std::string>().empty())
                expected = member->get<std::string>();
        }
        const session::ConfigInfo info = session::get_config();
        check(info.base_url == expected, "get_config gives another address than the file holds");

        session::AppState state;
        session::set_base_url(state, info.base_url);
        check(session::base_url(state) == info.base_url, "set_base_url kept another address");
        check(session::get_config().base_url == info.base_url, "a stored address does not read back the same");
        session::set_base_url(state, "");
        check(session::get_config().base_url == session::default_base_url(), "an empty address did not store the default");
        return 0;
    }

    const std::string text = replace_all(std::string(input.rest()), "<home>", home.string());
    fuzz::write_bytes(local::location_file_path(), text);
    fs::create_directories(home / "chosen");
    std::optional<std::string> expected;
    if (std::optional<Json> value = read_json(text); value && value->is_object()) {
        auto dir = value->find("dir");
        if (dir != value->end() && dir->is_string())
            expected = dir->get<std::string>();
    }
    const std::optional<std::string> recorded = local::read_location_file();
    check(recorded == expected, "read_location_file gives another folder than the file holds");

    const fs::path chosen = local::choose_data_dir(std::nullopt, recorded);
    std::error_code error;
    const bool usable = recorded && !recorded->empty() && fs::path(*recorded).is_absolute() &&
                        fs::is_directory(fs::path(*recorded), error);
    check(chosen == (usable ? fs::path(*recorded) : local::default_data_dir()), "the start-up chose another folder");
    // The recorded folder may be anywhere; nothing below may write.
    const auto before = fuzz::snapshot(home);
    const local::DataLocationInfo info = local::get_data_location();
    check(info.current == local::current_data_dir().string(), "get_data_location names another folder");
    if (!usable)
        check(!info.custom, "a recorded folder that is not used counts as custom");
    check(fuzz::snapshot(home) == before, "reading the location wrote something");
    return 0;
}
