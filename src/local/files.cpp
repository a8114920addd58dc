#include "local/files.hpp"

#include "platform/platform.hpp"

#include <map>
#include <vector>

namespace velmor::local {

namespace {

// The elements of a path as the comparisons see them.
std::vector<std::string> elements(const fs::path& path) {
    const std::string& text = path.native();
    std::vector<std::string> parts;
    if (!text.empty() && text.front() == '/')
        parts.emplace_back("/");
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

}  // namespace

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
    if (error && status.type() != fs::file_type::not_found)
        return fail(error.message());
    return status;
}

bool same_path(const fs::path& a, const fs::path& b) { return elements(a) == elements(b); }

bool starts_with(const fs::path& a, const fs::path& b) {
    std::vector<std::string> whole = elements(a);
    std::vector<std::string> prefix = elements(b);
    if (prefix.size() > whole.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (whole[i] != prefix[i])
            return false;
    return true;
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
    std::weak_ptr<std::mutex>& slot = registry[path.string()];
    std::shared_ptr<std::mutex> mutex = slot.lock();
    if (!mutex) {
        mutex = std::make_shared<std::mutex>();
        slot = mutex;
    }
    return mutex;
}

}  // namespace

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
