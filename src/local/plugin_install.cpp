// Plugin packages: checking a downloaded zip, unpacking it beside the
// installed version and switching the two by renaming; removal and listing.
// The native side never runs plugin code; it only checks and places files.

#include "local/local.hpp"
#include "local/text_rules.hpp"
#include "support/utf8.hpp"
#include "local/zip_reader.hpp"
#include "platform/platform.hpp"
#include "support/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::local {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;
constexpr std::uint64_t kMaxEntryBytes = 32ull * 1024 * 1024;
constexpr std::uint64_t kMaxTotalBytes = 64ull * 1024 * 1024;
// A plugin is a few dozen files; each entry costs a file or a folder on the
// disk whatever its size, so their number has a limit of its own.
constexpr std::uint64_t kMaxEntries = 10'000;
constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr std::array<std::string_view, 7> kAllowedExtensions = {"js",  "css",  "svg",  "png",
                                                                 "jpg", "json", "woff2"};

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> split_components(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || is_separator(name[i])) {
            if (i > start)
                parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool is_drive_prefix(std::string_view name) {
    return name.size() >= 2 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
           name[1] == ':';
}

// The extension of a file entry's last component, lower-cased; a name whose
// only "." is its first character has none.
std::optional<std::string> extension_of(std::string_view name) {
    std::size_t start = name.size();
    while (start > 0 && !is_separator(name[start - 1]))
        --start;
    std::string_view last = name.substr(start);
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string_view extension = last.substr(dot + 1);
    if (!is_valid_utf8(extension))
        return std::nullopt;
    return ascii_lower(extension);
}

bool is_folder_entry(std::string_view name) { return !name.empty() && is_separator(name.back()); }

// Installs and removals of one plugin id take turns: they share the staging
// and old-version folder names and the final rename.
std::shared_ptr<std::mutex> lock_for(const std::string& id) {
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard lock(guard);
    std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks[id];
    auto existing = slot.lock();
    if (!existing) {
        existing = std::make_shared<std::mutex>();
        slot = existing;
    }
    return existing;
}

std::function<void()>& switch_hook() {
    static std::function<void()> hook;
    return hook;
}

void remove_tree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The downloaded package is removed after an installation only when it lies
// in the download folder: the page names the file, and it must not be able
// to delete anything else that way.
void remove_downloaded_package(const std::string& tmp_path) {
    std::error_code error;
    const fs::path downloads = fs::canonical(plugins_dir() / ".tmp", error);
    if (error)
        return;
    const fs::path given(tmp_path);
    if (!given.has_filename())
        return;
    const fs::path parent = fs::canonical(fs::absolute(given, error).parent_path(), error);
    if (error)
        return;
    auto [end, rest] = std::mismatch(downloads.begin(), downloads.end(), parent.begin(), parent.end());
    if (end != downloads.end())
        return;
    ::unlink((parent / given.filename()).c_str());
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(platform::errno_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::string> read_manifest(const ZipReader& zip, std::uint64_t index) {
    auto reader = zip.open(index);
    if (!reader.ok())
        return fail("插件包缺少 manifest.json");
    ZipEntryInfo info = VELMOR_TRY([&]() -> Result<ZipEntryInfo> {
        auto got = zip.info(index);
        if (!got.ok())
            return fail("插件包缺少 manifest.json");
        return got;
    }());
    if (info.size > kMaxManifestBytes)
        return fail("manifest.json 过大");
    // One byte of room beyond the declared size: the entry reader refuses
    // more data than declared, so the buffer never has to grow.
    std::string text(static_cast<std::size_t>(info.size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        auto n = reader.value().read(text.data() + filled, text.size() - filled);
        if (!n.ok())
            return fail("读取 manifest 失败：" + n.error().message);
        if (n.value() == 0)
            break;
        filled += n.value();
    }
    text.resize(filled);
    return text;
}

struct Package {
    ZipReader zip;
    std::uint64_t manifest_index;
    std::string manifest_text;
    Json manifest;
};

// Steps that need no folder: open, read and check the manifest.
Result<Package> open_package(const std::string& tmp_path) {
    // Non-blocking, so that a named pipe given as the package cannot hang
    // the open; for a regular file the flag changes nothing.
    int fd = ::open(tmp_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail("打开插件包失败：" + platform::errno_text(errno));
    auto zip = ZipReader::create(fd);
    if (!zip.ok())
        return fail("插件包不是有效的 zip 文件");
    if (zip.value().entry_count() > kMaxEntries)
        return fail("插件包条目过多（超过 10000 个）");
    auto index = zip.value().locate("manifest.json");
    if (!index)
        return fail("插件包缺少 manifest.json");
    std::string text = VELMOR_TRY(read_manifest(zip.value(), *index));
    if (!is_valid_utf8(text))
        return fail("manifest.json 不是 UTF-8 文本");
    std::optional<Json> manifest = read_json(text);
    if (!manifest)
        return fail("manifest.json 解析失败");
    if (auto message = validate_plugin_manifest(*manifest))
        return fail(*message);
    return Package{std::move(zip).value(), *index, std::move(text), std::move(*manifest)};
}

class Unpacker {
public:
    Unpacker(const Package& package, fs::path stage) : m_package(package), m_stage(std::move(stage)) {}

    Result<void> run() {
        const std::uint64_t count = m_package.zip.entry_count();
        for (std::uint64_t index = 0; index < count; ++index)
            VELMOR_TRY_VOID(unpack(index));
        return {};
    }

private:
    Result<void> unpack(std::uint64_t index) {
        auto info = m_package.zip.info(index);
        if (!info.ok())
            return fail("读取压缩条目失败：" + info.error().message);
        auto reader = m_package.zip.open(index);
        if (!reader.ok())
            return fail("读取压缩条目失败：" + reader.error().message);
        const std::string& name = info.value().name;
        const fs::path target = VELMOR_TRY(check_zip_entry_path(m_stage, name));
        if (is_folder_entry(name)) {
            std::error_code error;
            fs::create_directories(target, error);
            if (error)
                return fail("创建目录失败：" + error.message());
            return {};
        }
        auto extension = extension_of(name);
        if (!extension ||
            std::find(kAllowedExtensions.begin(), kAllowedExtensions.end(), *extension) ==
                kAllowedExtensions.end())
            return fail("插件包含不支持的文件类型：" + name);
        const std::uint64_t declared = info.value().size;
        if (declared > kMaxEntryBytes)
            return fail("单文件超过解压上限：" + name);
        m_declared_total += declared;
        if (m_declared_total > kMaxTotalBytes)
            return fail("插件包解压总量超过上限");
        // The manifest that was checked is the one installed: another entry
        // that lands on the same file is passed over, and the checked bytes
        // are written rather than read again.
        const bool is_manifest_file = target == m_stage / "manifest.json";
        if (is_manifest_file && index != m_package.manifest_index)
            return {};
        if (target.parent_path() != m_last_parent) {
            std::error_code error;
            fs::create_directories(target.parent_path(), error);
            if (error)
                return fail("创建目录失败：" + error.message());
            m_last_parent = target.parent_path();
        }
        // The staging folder holds only what this installation made, so no
        // link can be in the way; O_NOFOLLOW keeps it that way regardless.
        const UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd)
            return fail("写入文件失败：" + platform::errno_text(errno));
        if (is_manifest_file) {
            if (auto written = write_all(fd.get(), m_package.manifest_text.data(), m_package.manifest_text.size());
                !written.ok())
                return fail("解压失败：" + written.error().message);
            return {};
        }
        return copy(reader.value(), fd.get());
    }

    Result<void> copy(ZipEntryReader& reader, int fd) {
        if (m_buffer.empty())
            m_buffer.resize(kCopyBuffer);
        for (;;) {
            auto n = reader.read(m_buffer.data(), m_buffer.size());
            if (!n.ok())
                return fail("解压失败：" + n.error().message);
            if (n.value() == 0)
                return {};
            // The entry reader already stops at the declared size; the
            // total of real bytes is kept as well, so the limit holds for
            // what reaches the disk and not only for what headers claim.
            m_real_total += n.value();
            if (m_real_total > kMaxTotalBytes)
                return fail("插件包解压总量超过上限");
            if (auto written = write_all(fd, m_buffer.data(), n.value()); !written.ok())
                return fail("解压失败：" + written.error().message);
        }
    }

    const Package& m_package;
    fs::path m_stage;
    fs::path m_last_parent;
    std::uint64_t m_declared_total = 0;
    std::uint64_t m_real_total = 0;
    std::vector<char> m_buffer;
};

Result<Json> install(const std::string& tmp_path, const std::optional<std::string>& expected_id) {
    Package package = VELMOR_TRY(open_package(tmp_path));
    const std::string id = package.manifest["id"].get<std::string>();
    // The caller names the plugin it means to install: a package made for
    // another one stops here, before anything under "plugins" is created or
    // moved, so that it can neither replace nor add that other plugin.
    if (expected_id && *expected_id != id)
        return fail("包内插件标识（" + id + "）与目录（" + *expected_id + "）不符");
    std::string entry = package.manifest["entry"].get<std::string>();
    std::replace(entry.begin(), entry.end(), '\\', '/');

    const fs::path plugins = plugins_dir();
    std::error_code error;
    fs::create_directories(plugins, error);
    if (error)
        return fail("创建插件目录失败：" + error.message());

    auto id_lock = lock_for(id);
    std::lock_guard lock(*id_lock);

    const std::string pid = std::to_string(platform::process_id());
    const fs::path stage = plugins / (".stage-" + id + "-" + pid);
    remove_tree(stage);

    // A failed unpacking leaves nothing behind: the staging folder may hold
    // up to the size limits of whatever the package carried.
    if (auto unpacked = Unpacker(package, stage).run(); !unpacked.ok()) {
        remove_tree(stage);
        return unpacked.release_error();
    }

    // The entry must name a file inside the staging folder; an absolute or
    // escaping entry would otherwise test some file elsewhere.
    auto entry_path = check_zip_entry_path(stage, entry);
    if (!entry_path.ok() || fs::symlink_status(entry_path.value(), error).type() != fs::file_type::regular) {
        remove_tree(stage);
        return fail("入口文件不存在：" + entry);
    }

    const fs::path target = plugins / id;
    const fs::path old = plugins / (".old-" + id + "-" + pid);
    bool moved_old = false;
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
        if (::rename(target.c_str(), old.c_str()) != 0) {
            int cause = errno;
            remove_tree(stage);
            return fail("替换旧版本失败：" + platform::errno_text(cause));
        }
        moved_old = true;
    }
    if (switch_hook())
        switch_hook()();
    if (::rename(stage.c_str(), target.c_str()) != 0) {
        int cause = errno;
        remove_tree(stage);
        if (moved_old)
            ::rename(old.c_str(), target.c_str());
        return fail("安装失败：" + platform::errno_text(cause));
    }
    if (moved_old)
        remove_tree(old);
    return std::move(package.manifest);
}

}  // namespace

bool is_valid_plugin_id(std::string_view id) {
    if (id.size() < 3 || id.size() > 63 || !(id[0] >= 'a' && id[0] <= 'z'))
        return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::string> validate_plugin_manifest(const Json& manifest) {
    auto string_member = [&](const char* key) -> std::optional<std::string> {
        if (!manifest.is_object())
            return std::nullopt;
        auto it = manifest.find(key);
        if (it == manifest.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    if (string_member("format") != "velmor-plugin")
        return "缺少 format: \"velmor-plugin\" 标识";
    if (!is_valid_plugin_id(string_member("id").value_or("")))
        return "manifest.id 需为小写字母开头的 3-63 位标识";
    auto version = string_member("version");
    if (!version || version->empty() || version->size() > 50)
        return "manifest.version 不合法";
    auto entry = string_member("entry");
    if (!entry || entry->empty() || entry->find("..") != std::string::npos)
        return "manifest.entry 不合法";
    return std::nullopt;
}

Result<fs::path> check_zip_entry_path(const fs::path& stage, std::string_view name) {
    const std::string shown(name);
    if (name.find('\0') != std::string_view::npos)
        return fail("路径包含非法字符：" + shown);
    // Windows forms: two leading separators start a UNC, device ("\\.\")
    // or verbatim ("\\?\") prefix; a drive letter followed by a separator is
    // a full path. Both are refused as absolute even here, where they would
    // merely be odd names, because packages are made for every platform.
    const bool unc_like = name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]);
    const bool drive_absolute = is_drive_prefix(name) && name.size() >= 3 && is_separator(name[2]);
    if (unc_like || drive_absolute)
        return fail("拒绝绝对路径条目：" + shown);
    // A root, a drive without a separator (relative to that drive's current
    // folder) and ".." all leave the folder.
    if ((!name.empty() && is_separator(name[0])) || is_drive_prefix(name))
        return fail("拒绝越界路径条目：" + shown);
    fs::path target = stage;
    for (std::string_view part : split_components(name)) {
        if (part == "..")
            return fail("拒绝越界路径条目：" + shown);
        if (part == ".")
            continue;
        target /= fs::path(std::string(part));
    }
    return target;
}

Result<Json> plugin_install(const std::string& tmp_path, const std::optional<std::string>& expected_id) {
    // The package may lie in the plugins folder's downloads: one pass for
    // the reading, the installation and the package's removal.
    DataPass pass;
    Result<Json> result = install(tmp_path, expected_id);
    remove_downloaded_package(tmp_path);
    return result;
}

Result<void> plugin_uninstall(const std::string& id) {
    if (!is_valid_plugin_id(id))
        return fail("非法的插件 id");
    DataPass pass;  // before the plugin's own lock, as every use takes them
    auto id_lock = lock_for(id);
    std::lock_guard lock(*id_lock);
    const fs::path folder = plugins_dir() / id;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return fail("插件未安装");
    fs::remove_all(folder, error);
    if (error)
        return fail("卸载失败：" + error.message());
    return {};
}

Json plugin_list_installed() {
    DataPass pass;
    Json plugins = Json::array();
    std::error_code error;
    fs::directory_iterator it(plugins_dir(), error);
    if (error)
        return plugins;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !is_valid_plugin_id(name))
            continue;
        std::error_code status_error;
        if (!fs::is_directory(it->path(), status_error))
            continue;
        std::optional<std::string> text = platform::read_file(it->path() / "manifest.json");
        if (!text)
            continue;
        std::optional<Json> manifest = read_json(*text);
        if (!manifest || validate_plugin_manifest(*manifest))
            continue;
        plugins.push_back(std::move(*manifest));
    }
    return plugins;
}

void set_plugin_switch_hook_for_tests(std::function<void()> hook) { switch_hook() = std::move(hook); }

}  // namespace velmor::local
