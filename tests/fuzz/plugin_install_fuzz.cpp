// Plugin package installation through the zip reader, in the sandbox's data
// folder. Whatever the archive, nothing is written outside "plugins"; a
// refused package leaves nothing there; an installed one lies whole in
// "plugins/<id>", is listed with its manifest and is removed again by the
// uninstall, which leaves "plugins" empty.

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
    // Emptying HOME comes first, because the package written below would be deleted with it.
    fuzz::reset_home();
    const fs::path home = fuzz::root() / "home";
    const fs::path downloads = home / "downloads";
    const fs::path package = downloads / "package.zip";
    fuzz::write_bytes(package, std::string_view(reinterpret_cast<const char*>(data), size));
    const fs::path data_dir = local::current_data_dir();
    fuzz::check(fuzz::inside_sandbox(data_dir), "the data folder is outside the sandbox");
    const fs::path plugins = local::plugins_dir();
    fs::create_directories(data_dir);
    // Taken once the package and the data folder exist, so a difference from the later snapshot is
    // the installation's doing.
    const auto before = fuzz::snapshot(home);

    Result<Json> installed = local::plugin_install(package.string());

    // Outside "plugins" only the package may have gone.
    auto after = fuzz::snapshot(home);
    // Drops the plugins folder, what lies below it, and names starting with "downloads". The slash
    // added to the prefix matters: were the prefix "data/plugins", "data/plugins/a" would be
    // dropped but "data/plugins2" kept and compared.
    auto outside = [&](const std::map<std::string, std::string>& entries) {
        std::map<std::string, std::string> kept;
        const std::string prefix = plugins.lexically_relative(home).string();
        for (const auto& [name, value] : entries)
            if (name != prefix && name.rfind(prefix + "/", 0) != 0 && name.rfind("downloads", 0) != 0)
                kept.emplace(name, value);
        return kept;
    };
    // Whole maps are compared, so a changed file, a deleted one and a new empty folder fail here
    // as well as a new file.
    fuzz::check(outside(before) == outside(after), "an installation wrote outside the plugins folder");

    std::vector<std::string> left;
    std::error_code error;
    // A plugins folder that does not exist sets the error and ends the loop at once, which counts
    // as nothing left.
    for (fs::directory_iterator it(plugins, error), end; !error && it != end; it.increment(error))
        left.push_back(it->path().filename().string());

    if (!installed.ok()) {
        fuzz::check(left.empty(), "a refused package left something in the plugins folder");
        return 0;
    }
    const Json& manifest = installed.value();
    // The tests run left to right, so "id" is looked up only in an object that has it.
    fuzz::check(manifest.is_object() && manifest.contains("id") && manifest["id"].is_string(),
                "an installation answered without the plugin id");
    const std::string id = manifest["id"].get<std::string>();
    fuzz::check(local::is_valid_plugin_id(id), "an installed id is not a valid plugin id");
    fuzz::check(!local::validate_plugin_manifest(manifest), "an installed manifest fails the manifest rules");
    // Equality with a one-element list also ties the folder's name to the id and catches a
    // leftover working folder.
    fuzz::check(left == std::vector<std::string>{id}, "the plugins folder holds more than the installed plugin");
    fuzz::check(fs::is_regular_file(plugins / id / "manifest.json"), "the installed plugin has no manifest file");

    const Json listed = local::plugin_list_installed();
    fuzz::check(listed.is_array() && listed.size() == 1 && listed[0] == manifest,
                "the installed plugin is not listed with its manifest");

    Result<void> removed = local::plugin_uninstall(id);
    fuzz::check(removed.ok(), "an installed plugin cannot be uninstalled");
    // is_empty answers false when the folder is missing, so the uninstall must keep the plugins
    // folder itself.
    fuzz::check(fs::is_empty(plugins, error), "the uninstall left something in the plugins folder");
    fuzz::check(local::plugin_list_installed().empty(), "an uninstalled plugin is still listed");
    return 0;
}
