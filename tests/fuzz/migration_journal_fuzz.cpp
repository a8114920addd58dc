// The journal of an interrupted data-folder move, settled at start-up, in the
// sandbox. The input is the journal's text, then (after a line "---") the
// text of "location.json"; "<data>" stands for the default data folder and
// "<other>" for a second folder of the sandbox. A journal that reads as one
// naming a folder outside the sandbox is skipped: the settling moves what it
// names, and the fuzzer must not move anything of the machine's.
// Checks: the data stays whole (every file's bytes are still in one of the
// folders), and a journal the settling keeps is settled again without
// changing anything, so a start does not repeat work every time.

#include "local/local.hpp"
#include "sandbox.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmor::fuzz::enter_sandbox();
    return 0;
}

namespace {

using velmor::fuzz::check;
namespace fs = std::filesystem;

constexpr const char* kJournal = "location-change.json";

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The bytes of every regular file of the sandbox's home but the journal,
// "location.json" and the protection key, sorted: what must survive.
std::vector<std::string> file_contents(const fs::path& home) {
    std::vector<std::string> contents;
    for (const auto& [name, value] : velmor::fuzz::snapshot(home)) {
        const std::string leaf = fs::path(name).filename().string();
        if (value == "/" || leaf == kJournal || leaf == "location.json")
            continue;
        contents.push_back(value);
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

// Each folder's modification time with the snapshot: an entry made and
// removed again still shows.
std::map<std::string, std::string> state_of(const fs::path& home) {
    auto entries = velmor::fuzz::snapshot(home);
    for (auto& [name, value] : entries) {
        if (value != "/")
            continue;
        struct stat info {};
        if (::lstat((home / name).c_str(), &info) == 0)
            value += std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return entries;
}

bool folder_allowed(const velmor::Json& value) {
    if (!value.is_string())
        return true;  // null (the default folder) or refused by the reader
    const fs::path path(value.get<std::string>());
    return !path.is_absolute() || velmor::fuzz::inside_sandbox(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    fuzz::reset_home();
    const fs::path home = fuzz::root() / "home";
    const fs::path data_dir = local::default_data_dir();
    const fs::path other = home / "other";
    check(fuzz::inside_sandbox(data_dir), "the default data folder is outside the sandbox");

    std::string text(reinterpret_cast<const char*>(data), size);
    std::string location;
    if (std::size_t cut = text.find("\n---\n"); cut != std::string::npos) {
        location = text.substr(cut + 5);
        text.resize(cut);
    }
    text = replace_all(text, "<data>", data_dir.string());
    text = replace_all(text, "<other>", other.string());
    location = replace_all(location, "<data>", data_dir.string());
    location = replace_all(location, "<other>", other.string());
    if (std::optional<Json> journal = read_json(text); journal && journal->is_object()) {
        if (!folder_allowed(journal->value("from", Json())) || !folder_allowed(journal->value("to", Json())))
            return 0;
    }

    // A small data folder and a second folder, each with files of its own.
    fuzz::write_bytes(data_dir / "config.json", R"({"base_url":"http://127.0.0.1:9"})");
    fuzz::write_bytes(data_dir / "themes" / "dusk.json", "theme dusk");
    fuzz::write_bytes(data_dir / "plugins" / "demo-plugin" / "manifest.json", "manifest demo");
    fuzz::write_bytes(data_dir / "plugins" / "demo-plugin" / "main.js", "main demo");
    fuzz::write_bytes(data_dir / "local_papers" / "7.json", "paper 7");
    fuzz::write_bytes(other / "practice_stats.json", "stats other");
    fuzz::write_bytes(other / "plugins" / "other-plugin" / "manifest.json", "manifest other");
    fuzz::write_bytes(data_dir / kJournal, text);
    if (!location.empty())
        fuzz::write_bytes(data_dir / "location.json", location);

    const std::vector<std::string> before = file_contents(home);
    local::settle_interrupted_location_change();
    check(file_contents(home) == before, "settling lost or duplicated data");

    if (!fs::exists(data_dir / kJournal))
        return 0;
    const auto kept = state_of(home);
    local::settle_interrupted_location_change();
    check(!fs::exists(data_dir / kJournal) || state_of(home) == kept,
          "a kept journal is settled again with work done, at every start");
    return 0;
}
