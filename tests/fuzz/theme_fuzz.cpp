// Theme import and validation, in the sandbox's data folder. A text is
// imported exactly when it reads as one JSON value that passes validate_theme;
// the import from a file agrees with the import from text; an imported theme
// is the only new file ("themes/<id>.json"), is listed as imported, is
// refused a second time, and is deleted again.

#include "local/local.hpp"
#include "sandbox.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmor::fuzz::enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    namespace fs = std::filesystem;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::optional<Json> document = read_json(text);
    const bool valid = document && !local::validate_theme(*document);

    for (int from_file = 0; from_file < 2; ++from_file) {
        fuzz::reset_home();
        const fs::path home = fuzz::root() / "home";
        const fs::path source = home / "import" / "theme.json";
        if (from_file)
            fuzz::write_bytes(source, text);
        const fs::path themes = local::themes_dir();
        fuzz::check(fuzz::inside_sandbox(themes), "the themes folder is outside the sandbox");
        const auto before = fuzz::snapshot(home);

        Result<Json> imported = from_file ? local::import_theme(source.string()) : local::import_theme_text(text);
        if (!imported.ok()) {
            fuzz::check(!valid || text.size() > 4 * 1024 * 1024, "a valid theme was refused");
            auto after = fuzz::snapshot(home);
            for (auto it = after.begin(); it != after.end();)
                it = it->second == "/" ? after.erase(it) : std::next(it);  // an empty themes folder may appear
            for (const auto& [name, value] : after)
                fuzz::check(before.count(name) && before.at(name) == value, "a refused theme left a file");
            continue;
        }
        fuzz::check(valid, "a theme that fails validation was imported");
        const Json& theme = imported.value();
        fuzz::check(theme.is_object() && theme.contains("id") && theme["id"].is_string(),
                    "an import answered without the theme id");
        const std::string id = theme["id"].get<std::string>();

        auto after = fuzz::snapshot(home);
        std::vector<std::string> added;
        for (const auto& [name, value] : after)
            if (!before.count(name) && value != "/")
                added.push_back(name);
        const std::string expected = (themes / (id + ".json")).lexically_relative(home).string();
        fuzz::check(added == std::vector<std::string>{expected}, "an import wrote something besides its theme file");

        const Json listed = local::list_themes();
        fuzz::check(listed.is_array() && listed.size() == 1 && listed[0] == theme,
                    "the imported theme is not listed as imported");
        fuzz::check(!local::import_theme_text(text).ok(), "the same theme was imported twice");
        fuzz::check(local::delete_theme(id).ok(), "an imported theme cannot be deleted");
        fuzz::check(local::list_themes().empty(), "a deleted theme is still listed");
    }
    return 0;
}
