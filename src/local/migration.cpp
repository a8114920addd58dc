// Moving the data directory to another folder.
//
// The move never leaves the user's data split between two folders: an entry
// that fails to move is left whole where it was, and everything moved before
// it is moved back before the refusal. Symbolic links are moved as links and
// never followed, so a link to a folder elsewhere (or to the data directory
// itself) is neither copied nor emptied.

#include "local/files.hpp"
#include "local/local.hpp"
#include "platform/platform.hpp"

#include <array>
#include <cctype>
#include <mutex>
#include <vector>

namespace velmor::local {

namespace {

constexpr const char* kPortableRefusal =
    "便携模式下数据目录固定为 exe 旁的 data 文件夹；如需更改请先移除该文件夹";
constexpr const char* kMissingRefusal = "目标路径不存在";
constexpr const char* kFileRefusal = "目标是一个文件，请选择文件夹";
constexpr const char* kNestedRefusal = "目标目录不能与当前数据目录相互嵌套";
constexpr const char* kUnsafeRefusal = "目标位置不安全（系统目录/盘符根目录），请选择常规数据目录";
constexpr const char* kNotEmptyRefusal = "目标目录不为空，为避免覆盖已有数据已中止";
constexpr const char* kLocationFileName = "location.json";

// Names a folder may hold and still count as empty: files the desktop puts
// into every folder, and the location marker itself.
constexpr std::array<std::string_view, 4> kIgnoredNames = {"desktop.ini", "Thumbs.db", "System Volume Information",
                                                           "location.json"};

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Elements split at every separator of the style, without empty and "."
// elements.
std::vector<std::string_view> split_elements(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

bool is_drive(std::string_view element) {
    return element.size() == 2 && std::isalpha(static_cast<unsigned char>(element[0])) && element[1] == ':';
}

bool is_file(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status) && !fs::is_symlink(status);
}

// Nesting is tested on the paths as given and on the folders they lead to,
// so a link into the current folder cannot make the move copy a folder into
// itself.
bool nested(const fs::path& current, const fs::path& target) {
    if (starts_with(current, target) || starts_with(target, current))
        return true;
    std::error_code current_error;
    std::error_code target_error;
    fs::path real_current = fs::canonical(current, current_error);
    fs::path real_target = fs::canonical(target, target_error);
    if (current_error || target_error)
        return false;
    return starts_with(real_current, real_target) || starts_with(real_target, real_current);
}

bool unsafe_target(const std::string& text, const fs::path& target) {
    if (is_system_location(text, path_style(text)))
        return true;
    // A relative target would be taken from wherever the client was started.
    if (!target.is_absolute())
        return true;
    // ".." elements and links can lead into a system folder under a
    // harmless text.
    std::error_code error;
    fs::path real = fs::canonical(target, error);
    return !error && is_system_location(real.native(), PathStyle::Posix);
}

// A target counts as empty when it holds nothing but the ignored names. A
// listing that cannot be read proves nothing, so it counts as not empty.
bool counts_as_empty(const fs::path& target) {
    std::error_code error;
    fs::directory_iterator it(target, error);
    if (error)
        return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().native();
        bool ignored = false;
        for (std::string_view allowed : kIgnoredNames)
            ignored = ignored || name == allowed;
        if (!ignored)
            return false;
    }
    return !error;
}

Result<void> os_failure(const std::error_code& error) { return fail(error.message()); }

// Removes whatever file or link is at `to` unless it is a directory, so that
// a copy replaces it instead of writing through a link planted there.
Result<void> clear_destination(const fs::path& to) {
    Result<fs::file_status> existing = entry_status(to);
    if (!existing || !fs::exists(existing.value()) || fs::is_directory(existing.value()))
        return {};
    std::error_code error;
    fs::remove(to, error);
    if (error)
        return os_failure(error);
    return {};
}

Result<void> copy_link(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::path link_target = fs::read_symlink(from, error);
    if (error)
        return os_failure(error);
    VELMOR_TRY_VOID(clear_destination(to));
    fs::create_symlink(link_target, to, error);
    if (error)
        return os_failure(error);
    return {};
}

Result<void> copy_regular(const fs::path& from, const fs::path& to) {
    VELMOR_TRY_VOID(clear_destination(to));
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        return os_failure(error);
    return {};
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination);

// Copies one entry of any kind; links stay links.
Result<void> copy_entry(const fs::path& from, const fs::path& to) {
    fs::file_status status = VELMOR_TRY(entry_status(from));
    if (fs::is_symlink(status))
        return copy_link(from, to);
    if (fs::is_directory(status))
        return copy_dir_recursive(from, to);
    return copy_regular(from, to);
}

// Every entry of the source is copied; one that cannot be read ends the copy
// with a failure, since the source is removed after a successful copy.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return os_failure(error);
    fs::directory_iterator it(source, error);
    if (error)
        return os_failure(error);
    while (it != fs::directory_iterator()) {
        const fs::path& from = it->path();
        VELMOR_TRY_VOID(copy_entry(from, destination / from.filename()));
        it.increment(error);
        if (error)
            return os_failure(error);
    }
    return {};
}

// After a removal of the original stopped half way, copies back from the
// complete copy whatever the original lost. The entries still present in the
// original are the ones the copy was made from, so they are kept.
Result<void> restore_missing(const fs::path& copy, const fs::path& original) {
    fs::file_status status = VELMOR_TRY(entry_status(original));
    if (!fs::exists(status))
        return copy_entry(copy, original);
    fs::file_status copy_status = VELMOR_TRY(entry_status(copy));
    if (!fs::is_directory(status) || !fs::is_directory(copy_status))
        return {};
    std::error_code error;
    fs::directory_iterator it(copy, error);
    if (error)
        return os_failure(error);
    while (it != fs::directory_iterator()) {
        const fs::path& child = it->path();
        VELMOR_TRY_VOID(restore_missing(child, original / child.filename()));
        it.increment(error);
        if (error)
            return os_failure(error);
    }
    return {};
}

bool is_gone(const fs::path& path) {
    Result<fs::file_status> status = entry_status(path);
    return status.ok() && status.value().type() == fs::file_type::not_found;
}

// Moves one entry: a rename where it can, else a copy and a removal of the
// source. On failure the entry is whole at `from` again and no partial copy
// of it is left at `to`.
Result<void> move_entry(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (!error)
        return {};
    // Removed meanwhile by another call: nothing left to move.
    if (is_gone(from))
        return {};

    std::error_code ignored;
    Result<fs::file_status> before = entry_status(to);
    const bool destination_existed = !before.ok() || fs::exists(before.value());
    Result<fs::file_status> source = entry_status(from);
    const fs::file_status status = source.ok() ? source.value() : fs::file_status();
    const bool is_folder = fs::is_directory(status);

    if (is_folder) {
        Result<void> copied = copy_dir_recursive(from, to);
        if (!copied) {
            if (!destination_existed)
                fs::remove_all(to, ignored);
            return copied;
        }
        fs::remove_all(from, error);
        if (error) {
            // The source lost part of its entries: put them back from the
            // complete copy, and keep the copy if even that fails.
            if (restore_missing(to, from).ok() && !destination_existed)
                fs::remove_all(to, ignored);
            return fail("删除源目录失败：" + error.message());
        }
        return {};
    }

    Result<void> copied = fs::is_symlink(status) ? copy_link(from, to) : copy_regular(from, to);
    if (!copied) {
        if (!destination_existed)
            fs::remove(to, ignored);
        return fail("复制失败：" + copied.error().message);
    }
    fs::remove(from, error);
    if (error) {
        if (!destination_existed)
            fs::remove(to, ignored);
        return fail("删除源文件失败：" + error.message());
    }
    return {};
}

struct Moved {
    fs::path from;
    fs::path to;
};

// Best effort: an entry that cannot be moved back stays whole in the target.
void move_back(const std::vector<Moved>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        (void)move_entry(it->to, it->from);
}

// Moves every entry of current but "location.json" into target. On failure
// everything is back in current before the failure is returned.
Result<void> migrate(const fs::path& current, const fs::path& target, std::vector<Moved>& moved) {
    std::error_code error;
    fs::file_status status = fs::status(current, error);
    if (error || !fs::exists(status))
        return {};  // the folder is gone: nothing to move

    // The names are taken first, so the moves do not run under an open
    // listing; a listing that breaks off would leave entries behind, so it
    // refuses the move.
    std::vector<fs::path> names;
    fs::directory_iterator it(current, error);
    if (error)
        return os_failure(error);
    while (it != fs::directory_iterator()) {
        names.push_back(it->path().filename());
        it.increment(error);
        if (error)
            return os_failure(error);
    }

    for (const fs::path& name : names) {
        if (name == kLocationFileName)
            continue;
        Result<void> result = move_entry(current / name, target / name);
        if (!result) {
            move_back(moved);
            moved.clear();
            return result;
        }
        moved.push_back({current / name, target / name});
    }
    return {};
}

std::mutex& location_change_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

PathStyle path_style(std::string_view path) {
    if (path.size() >= 2 && is_drive(path.substr(0, 2)))
        return PathStyle::Windows;
    if (!path.empty() && path.front() == '\\')
        return PathStyle::Windows;
    return PathStyle::Posix;
}

bool is_system_location(std::string_view path, PathStyle style) {
    if (style == PathStyle::Windows) {
        std::vector<std::string_view> parts = split_elements(path, "\\/");
        bool share = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
        if (share)
            return parts.size() <= 2;  // \\server\share is a root alone
        if (parts.empty())
            return true;  // a bare root
        if (is_drive(parts[0]) && parts.size() == 1)
            return true;  // D:\ or D:
        return parts.size() >= 2 && lower_ascii(parts[0]) == "c:" && lower_ascii(parts[1]) == "windows";
    }
    std::vector<std::string_view> parts = split_elements(path, "/");
    if (parts.empty())
        return !path.empty() && path.front() == '/';  // the root alone
    if (path.empty() || path.front() != '/')
        return false;
    std::string_view first = parts[0];
    // Removable drives are mounted below /run/media/<user>/ on many systems:
    // a folder on one is a usual place for the data, the rest of /run is not.
    if (first == "run")
        return !(parts.size() >= 4 && parts[1] == "media");
    for (std::string_view system : {"proc", "sys", "dev", "etc", "usr", "bin", "sbin", "boot"})
        if (first == system)
            return true;
    return first.substr(0, 3) == "lib";
}

Result<DataLocationUpdate> set_data_location(const std::optional<std::string>& path) {
    // Two location changes at once would move the same entries against each
    // other; one at a time.
    std::lock_guard serial(location_change_mutex());

    if (is_portable_mode())
        return fail(kPortableRefusal);

    fs::path default_dir = default_data_dir();
    std::error_code ignored;
    fs::create_directories(default_dir, ignored);
    fs::path current = current_data_dir();

    fs::path target = path ? fs::path(*path) : default_dir;
    if (path) {
        if (!path_exists(target))
            return fail(kMissingRefusal);
        if (is_file(target))
            return fail(kFileRefusal);
        if (nested(current, target))
            return fail(kNestedRefusal);
        if (unsafe_target(*path, target))
            return fail(kUnsafeRefusal);
    }

    std::vector<Moved> moved;
    if (!same_path(target, current)) {
        std::error_code error;
        fs::create_directories(target, error);
        if (error)
            return fail("无法创建目标目录：" + error.message());
        if (!counts_as_empty(target))
            return fail(kNotEmptyRefusal);
        VELMOR_TRY_VOID(migrate(current, target, moved));
    }

    Json marker = {{"dir", path ? Json(*path) : Json(nullptr)}};
    Result<void> written = write_json_file(location_file_path(), marker, JsonLayout::Compact);
    if (!written) {
        // Without the marker the next start would look in the old folder:
        // the data goes back there with it.
        move_back(moved);
        return fail("写入位置标记失败：" + written.error().message);
    }

    replace_data_dir(target);
    fs::create_directories(target, ignored);
    return DataLocationUpdate{path ? *path : path_text(default_dir)};
}

}  // namespace velmor::local
