/*
 * Answers path questions with error codes, hands out one in-process mutex per path text, and reads
 * or writes whole JSON files through the platform layer. The JSON functions take no lock, so a
 * caller that reads, changes and writes back must hold a FileLock throughout. That lock orders
 * threads of this process only.
 */
#include "local/files.hpp"

#include "platform/platform.hpp"

#include <map>
#include <vector>

namespace velmor::local {

bool is_a_directory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::status(path, error));
}

bool path_exists(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status);
}

Result<fs::file_status> entry_status(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    // A missing entry can set the error too, so the type is tested to let not_found through as a
    // status.
    if (error && status.type() != fs::file_type::not_found)
        return fail(error.message());
    return status;
}

std::string path_text(const fs::path& path) { return path.string(); }

namespace {

std::shared_ptr<std::mutex> mutex_for(const fs::path& path) {
    // One mutex per file path, alive while a call holds it. Expired slots
    // are swept when the registry grows, so it stays as small as the set of
    // files in use at one time.
    static std::mutex registry_mutex;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::lock_guard lock(registry_mutex);
    if (registry.size() > 64) {
        for (auto it = registry.begin(); it != registry.end();)
            it = it->second.expired() ? registry.erase(it) : std::next(it);
    }
    // A new slot is empty and locks to null, just like an expired one.
    std::weak_ptr<std::mutex>& slot = registry[path.string()];
    std::shared_ptr<std::mutex> mutex = slot.lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
    }
    return mutex;
}

}  // namespace

// The guard is declared after the pointer, so it unlocks before the mutex can be freed. The mutex
// is not recursive: one thread must not lock a path twice.
FileLock::FileLock(const fs::path& path) : m_mutex(mutex_for(path)), m_guard(*m_mutex) {}

std::optional<Json> read_json_file(const fs::path& path) {
    std::optional<std::string> text = platform::read_file(path);
    if (!text)
        return std::nullopt;
    return read_json(*text);
}

Result<void> write_json_file(const fs::path& path, const Json& value, JsonLayout layout) {
    std::string text = layout == JsonLayout::Compact ? write_json_compact(value) : write_json_indented(value);
    return platform::write_file_atomic(path, text);
}

}  // namespace velmor::local
