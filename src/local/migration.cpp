// Moving the data directory to another folder.
//
// A move is recorded before its first entry moves: a journal
// ("location-change.json" beside "location.json" in the default folder)
// names both folders, the entries to move and the process that moves them.
// It is removed once "location.json" names the new folder. A move that a
// crash or a kill cuts short is settled at the next start: finished when
// "location.json" already names the new folder, else undone. A move that
// fails is undone at once, the same way. A journal of a process that still
// runs (a second client started meanwhile in the same home) is a move under
// way, not one cut short: it is left to that process.
//
// Each step of an entry's move leaves it whole in at least one of the two
// folders, and what exists tells where: an entry is renamed where the two
// folders share a file system; elsewhere it is copied under a temporary name
// beside its destination, given its own name once whole, and only then
// removed from its source. So an entry under its own name in the destination
// is whole, while the source may have lost part of it to the removal.
// Settling a move therefore merges: the side that stays gets whatever it
// lacks from the other (each file again through a temporary name), then the
// other side is removed. Symbolic links are moved as links and never
// followed, so a link to a folder elsewhere (or to the data directory itself)
// is neither copied nor emptied.
//
// A move runs with the data directory's gate closed: the uses that started
// before it end first, and those that come meanwhile wait and then work in
// the folder that is current afterwards. So nothing writes into either
// folder while entries move, the entries are listed once nothing can add
// one, and a folder copied to another file system can be removed whole
// after its copy.

#include "local/files.hpp"
#include "local/local.hpp"
#include "platform/platform.hpp"

#include <algorithm>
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
constexpr const char* kUnderWayRefusal = "另一个正在运行的客户端正在迁移数据目录，请等它完成后再试";
constexpr const char* kCutShortPrefix = "上次中断的数据目录迁移未能完成：";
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

constexpr const char* kJournalName = "location-change.json";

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

// Copies an entry to `to` under a temporary name beside it and gives it its
// own name once whole: `to` never holds part of a copy. A copy that fails
// leaves nothing behind.
Result<void> copy_whole(const fs::path& from, const fs::path& to) {
    const fs::path temp = platform::temp_sibling(to);
    Result<void> copied = copy_entry(from, temp);
    if (copied.ok()) {
        std::error_code error;
        fs::rename(temp, to, error);
        if (error)
            copied = os_failure(error);
    }
    if (!copied.ok()) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
    }
    return copied;
}

// Gives the folder `into` every entry of `from` that it lacks, at any depth;
// what it holds already stays.
Result<void> merge_missing(const fs::path& from, const fs::path& into) {
    std::error_code error;
    fs::directory_iterator it(from, error);
    if (error)
        return os_failure(error);
    while (it != fs::directory_iterator()) {
        const fs::path& child = it->path();
        const fs::path there = into / child.filename();
        fs::file_status there_status = VELMOR_TRY(entry_status(there));
        if (there_status.type() == fs::file_type::not_found) {
            VELMOR_TRY_VOID(copy_whole(child, there));
        } else if (fs::is_directory(there_status)) {
            fs::file_status child_status = VELMOR_TRY(entry_status(child));
            if (fs::is_directory(child_status))
                VELMOR_TRY_VOID(merge_missing(child, there));
        }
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

// Moves one entry so that a kill at any moment leaves it whole in at least
// one place: a rename where it can, else a whole copy and then the removal of
// the source. When the destination already holds a folder of that name (a
// move cut short, or taken up again), the two are merged. An entry that is
// gone from `from` counts as moved.
Result<void> move_entry(const fs::path& from, const fs::path& to) {
    if (is_gone(from))
        return {};
    std::error_code error;
    fs::rename(from, to, error);
    // Removed meanwhile by another call: nothing left to move.
    if (!error || is_gone(from))
        return {};
    Result<fs::file_status> source = entry_status(from);
    const bool is_folder = source.ok() && fs::is_directory(source.value());

    if (is_folder) {
        fs::file_status there = VELMOR_TRY(entry_status(to));
        if (there.type() == fs::file_type::not_found)
            VELMOR_TRY_VOID(copy_whole(from, to));
        else if (fs::is_directory(there))
            VELMOR_TRY_VOID(merge_missing(from, to));
        else
            return fail(std::make_error_code(std::errc::file_exists).message());
        fs::remove_all(from, error);
        if (error)
            return fail("删除源目录失败：" + error.message());
        return {};
    }

    if (Result<void> copied = copy_whole(from, to); !copied.ok())
        return fail("复制失败：" + copied.error().message);
    fs::remove(from, error);
    if (error)
        return fail("删除源文件失败：" + error.message());
    return {};
}

// The record of a move in progress. Folders are written as "location.json"
// writes them: the text of the chosen folder, or null for the default one.
struct Journal {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::vector<std::string> entries;  // the names that move
    std::vector<std::string> present;  // names the new folder held before (desktop files)
    std::optional<std::int64_t> pid;   // the process that moves them
};

fs::path journal_path() { return default_data_dir() / kJournalName; }

fs::path folder_of(const std::optional<std::string>& recorded) {
    return recorded ? fs::path(*recorded) : default_data_dir();
}

Json folder_json(const std::optional<std::string>& recorded) { return recorded ? Json(*recorded) : Json(nullptr); }

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

Result<void> write_journal(const Journal& journal) {
    Json value = {{"entries", journal.entries},
                  {"from", folder_json(journal.from)},
                  {"pid", platform::process_id()},
                  {"present", journal.present},
                  {"to", folder_json(journal.to)}};
    return write_json_file(journal_path(), value, JsonLayout::Compact);
}

// A name of one entry, never a path: a journal edited by hand must not make
// the settling move anything outside the two folders.
bool is_entry_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<std::vector<std::string>> names_of(const Json& value) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> names;
    for (const Json& item : value) {
        if (!item.is_string() || !is_entry_name(item.get<std::string>()))
            return std::nullopt;
        names.push_back(item.get<std::string>());
    }
    return names;
}

std::optional<std::optional<std::string>> recorded_folder(const Json& value) {
    if (value.is_null())
        return std::optional<std::string>{};
    if (!value.is_string() || !fs::path(value.get<std::string>()).is_absolute())
        return std::nullopt;
    return std::optional<std::string>{value.get<std::string>()};
}

std::optional<Journal> read_journal() {
    std::optional<Json> value = read_json_file(journal_path());
    if (!value || !value->is_object())
        return std::nullopt;
    auto from = recorded_folder(value->value("from", Json(0)));
    auto to = recorded_folder(value->value("to", Json(0)));
    auto entries = names_of(value->value("entries", Json()));
    auto present = names_of(value->value("present", Json()));
    if (!from || !to || !entries || !present)
        return std::nullopt;
    // This client never records a move between folders that nest (either
    // one inside the other, or the same): settling one would copy a folder
    // into itself. Such a record is not one of ours.
    if (nested(folder_of(*from), folder_of(*to)))
        return std::nullopt;
    // Without a process id the record counts as one of a process that is
    // gone.
    std::optional<std::int64_t> pid;
    if (auto recorded = value->find("pid"); recorded != value->end() && recorded->is_number_integer())
        pid = recorded->get<std::int64_t>();
    return Journal{*from, *to, std::move(*entries), std::move(*present), pid};
}

void remove_journal() {
    std::error_code ignored;
    fs::remove(journal_path(), ignored);
}

// True when "location.json" names the folder exactly as the journal does.
bool location_file_names(const std::optional<std::string>& recorded) {
    std::optional<Json> value = read_json_file(location_file_path());
    if (!value || !value->is_object())
        return false;
    auto dir = value->find("dir");
    return dir != value->end() && *dir == folder_json(recorded);
}

// Moves every entry of the journal into the new folder, stopping at the
// first failure.
Result<void> move_forward(const Journal& journal, const fs::path& from, const fs::path& to, const MoveHold& hold) {
    std::size_t moved = 0;
    for (const std::string& name : journal.entries) {
        VELMOR_TRY_VOID(move_entry(from / name, to / name));
        hold.step(++moved, journal.entries.size());
    }
    return {};
}

// Puts every entry of the journal back into the old folder. An entry that
// cannot go back stays whole in the new folder, and the others still go; the
// first failure is reported. A desktop file that the new folder held before
// the move is left there unless it is all that is left of the moved one.
Result<void> move_back(const Journal& journal, const fs::path& from, const fs::path& to) {
    Result<void> outcome;
    for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
        if (contains(journal.present, *it)) {
            Result<fs::file_status> kept = entry_status(from / *it);
            if (!kept.ok() || kept.value().type() != fs::file_type::not_found)
                continue;
        }
        Result<void> moved = move_entry(to / *it, from / *it);
        if (!moved.ok() && outcome.ok())
            outcome = std::move(moved);
    }
    return outcome;
}

// Removes the temporary copies of the journal's entries that a killed
// process left in one of its folders. Those of running processes stay: a
// whole-file write of this process uses the same names.
void remove_dead_copies(const fs::path& folder, const Journal& journal) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    std::vector<fs::path> dead;
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::string_view stem;
        std::optional<std::int64_t> pid = platform::temp_name_owner(name, ".tmp-", &stem);
        if (pid && *pid != platform::process_id() && !platform::process_may_be_running(*pid) &&
            contains(journal.entries, std::string(stem)))
            dead.push_back(it->path());
    }
    for (const fs::path& path : dead) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

// Finishes or undoes a move cut short.
Result<void> settle(const Journal& journal, const MoveHold& hold) {
    const fs::path from = folder_of(journal.from);
    const fs::path to = folder_of(journal.to);
    for (const fs::path& folder : {from, to})
        if (!is_a_directory(folder))
            return fail("文件夹不存在：" + path_text(folder));
    const bool finish = location_file_names(journal.to);
    VELMOR_TRY_VOID(finish ? move_forward(journal, from, to, hold) : move_back(journal, from, to));
    remove_dead_copies(from, journal);
    remove_dead_copies(to, journal);
    remove_journal();
    return {};
}

// Settles a recorded move; the caller holds the location-change lock and
// has closed the gate. The journal stays when the move cannot be settled
// now, and when it is the record of a move that another running process is
// making. A record with this process's own id is one it left when a failed
// move could not be undone, or one of an earlier process that had the same
// id: either way no move of it is under way, since moves run one at a time
// under the lock.
Result<void> settle_recorded_move(const MoveHold& hold) {
    Result<fs::file_status> recorded = entry_status(journal_path());
    if (!recorded.ok() || recorded.value().type() == fs::file_type::not_found)
        return {};
    std::optional<Journal> journal = read_journal();
    if (!journal)
        return {};  // not a record this client wrote: nothing can be settled by it
    if (journal->pid && *journal->pid != platform::process_id() && platform::process_may_be_running(*journal->pid))
        return fail(kUnderWayRefusal);
    if (Result<void> settled = settle(*journal, hold); !settled.ok())
        return fail(kCutShortPrefix + settled.error().message);
    return {};
}

// The names of a folder, read whole before anything moves (with the gate
// closed, so none can be added afterwards), so the moves do not run under an
// open listing; a listing that breaks off would leave entries behind, so it
// refuses the move.
Result<std::vector<std::string>> list_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return fail(error.message());
    while (it != fs::directory_iterator()) {
        names.push_back(it->path().filename().string());
        it.increment(error);
        if (error)
            return fail(error.message());
    }
    return names;
}

// Moves every entry of current but the location marker and the journal into
// target and records target in "location.json". On failure everything is
// back in current before the failure is returned; if even that fails, the
// journal stays and the next start tries again.
Result<void> move_data(const fs::path& current, const fs::path& target, const std::optional<std::string>& path,
                       const MoveHold& hold) {
    Journal journal;
    journal.from = same_path(current, default_data_dir()) ? std::nullopt : std::optional(path_text(current));
    journal.to = path;
    std::error_code error;
    fs::file_status status = fs::status(current, error);
    if (!error && fs::exists(status)) {  // else the folder is gone: nothing to move
        for (std::string& name : VELMOR_TRY(list_names(current)))
            if (name != kLocationFileName && name != kJournalName)
                journal.entries.push_back(std::move(name));
    }
    journal.present = VELMOR_TRY(list_names(target));

    if (Result<void> written = write_journal(journal); !written.ok())
        return fail("写入位置标记失败：" + written.error().message);
    auto undo = [&](CommandError failure) -> Result<void> {
        if (move_back(journal, current, target).ok())
            remove_journal();
        return failure;
    };
    if (Result<void> moved = move_forward(journal, current, target, hold); !moved.ok())
        return undo(moved.release_error());

    Json marker = {{"dir", folder_json(path)}};
    if (Result<void> written = write_json_file(location_file_path(), marker, JsonLayout::Compact); !written.ok()) {
        // Without the marker the next start would look in the old folder:
        // the data goes back there with it.
        return undo(fail("写入位置标记失败：" + written.error().message));
    }
    remove_journal();
    return {};
}

std::mutex& location_change_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void settle_interrupted_location_change() {
    std::lock_guard serial(location_change_mutex());
    std::optional<MoveHold> hold = MoveHold::take();
    if (hold)
        (void)settle_recorded_move(*hold);
}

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
    // Uses of the data directory that started earlier end first; those that
    // come from now on wait until the new folder (or, after a failure, the
    // old one) is current.
    std::optional<MoveHold> hold = MoveHold::take();
    if (!hold)
        return fail("内部错误：数据目录正被本次调用使用，无法迁移");

    if (is_portable_mode())
        return fail(kPortableRefusal);

    fs::path default_dir = default_data_dir();
    std::error_code ignored;
    fs::create_directories(default_dir, ignored);
    // A move cut short earlier is settled first: its record would be lost
    // under the new one. One that another running client is making refuses
    // the change.
    VELMOR_TRY_VOID(settle_recorded_move(*hold));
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
    } else if (!same_path(target, current) && nested(current, target)) {
        // The default folder as well can lie inside the current one or hold
        // it (the environment that places it changed since the choice).
        return fail(kNestedRefusal);
    }

    if (!same_path(target, current)) {
        std::error_code error;
        fs::create_directories(target, error);
        if (error)
            return fail("无法创建目标目录：" + error.message());
        if (!counts_as_empty(target))
            return fail(kNotEmptyRefusal);
        VELMOR_TRY_VOID(move_data(current, target, path, *hold));
    } else {
        // Nothing moves (the first start's answer to keep the default
        // folder): the marker alone is written.
        Json marker = {{"dir", nullptr}};
        if (Result<void> written = write_json_file(location_file_path(), marker, JsonLayout::Compact); !written.ok())
            return fail("写入位置标记失败：" + written.error().message);
    }

    replace_data_dir(target);
    fs::create_directories(target, ignored);
    return DataLocationUpdate{path ? *path : path_text(default_dir)};
}

}  // namespace velmor::local
