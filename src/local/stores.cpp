// The pages' own stores: exam drafts, practice progress, the practice
// records and a small key-value cache, one JSON file each in the data
// directory. The page never learns of a failure: savers stay silent and
// loaders answer nothing, as the pages expect of a local cache.

#include "local/files.hpp"
#include "local/local.hpp"
#include "platform/platform.hpp"

namespace velmor::local {

namespace {

fs::path draft_file(std::int64_t exam_id) {
    return current_data_dir() / ("exam_" + std::to_string(exam_id) + "_draft.json");
}

fs::path practice_file(std::int64_t exam_id) {
    return current_data_dir() / ("practice_" + std::to_string(exam_id) + ".json");
}

fs::path stats_file() { return current_data_dir() / "practice_stats.json"; }

fs::path cache_file(const std::string& key) { return current_data_dir() / ("cache_" + key + ".json"); }

void save_value(const fs::path& file, const Json& value) {
    FileLock lock(file);
    (void)write_json_file(file, value, JsonLayout::Compact);
}

std::optional<Json> load_value(const fs::path& file) {
    FileLock lock(file);
    return read_json_file(file);
}

void remove_value(const fs::path& file) {
    FileLock lock(file);
    std::error_code ignored;
    fs::remove(file, ignored);
}

}  // namespace

// Each call holds a pass of the data directory from resolving its file to
// its last access, so a move of the data directory finds it done or waits
// for it.
void save_draft(std::int64_t exam_id, const Json& draft) {
    DataPass pass;
    save_value(draft_file(exam_id), draft);
}
std::optional<Json> load_draft(std::int64_t exam_id) {
    DataPass pass;
    return load_value(draft_file(exam_id));
}
void clear_draft(std::int64_t exam_id) {
    DataPass pass;
    remove_value(draft_file(exam_id));
}

void save_practice(std::int64_t exam_id, const Json& progress) {
    DataPass pass;
    save_value(practice_file(exam_id), progress);
}
std::optional<Json> load_practice(std::int64_t exam_id) {
    DataPass pass;
    return load_value(practice_file(exam_id));
}
void clear_practice(std::int64_t exam_id) {
    DataPass pass;
    remove_value(practice_file(exam_id));
}

void record_practice(const Json& stats) {
    DataPass pass;
    const fs::path file = stats_file();
    FileLock lock(file);

    Json records = Json::array();
    Result<fs::file_status> status = entry_status(file);
    if (!status)
        return;  // not even its status can be read: leave the stored records alone
    if (fs::exists(status.value())) {
        std::optional<std::string> text = platform::read_file(file);
        // A file that is there but cannot be read still holds the user's
        // records; replacing it with the new entry alone would lose them.
        if (!text)
            return;
        std::optional<Json> stored = read_json(*text);
        if (stored && stored->is_array())
            records = std::move(*stored);
    }

    records.push_back(stats);
    if (records.size() > kPracticeStatsLimit) {
        auto excess = static_cast<std::ptrdiff_t>(records.size() - kPracticeStatsLimit);
        records.erase(records.begin(), records.begin() + excess);
    }
    (void)write_json_file(file, records, JsonLayout::Compact);
}

Json load_practice_stats() {
    DataPass pass;
    std::optional<Json> stored = load_value(stats_file());
    if (stored && stored->is_array())
        return std::move(*stored);
    return Json::array();
}

bool is_usable_cache_key(std::string_view key) {
    if (key.empty())
        return false;
    for (char c : key) {
        bool usable = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
        if (!usable)
            return false;
    }
    return true;
}

void save_local_cache(const std::string& key, const Json& value) {
    if (!is_usable_cache_key(key))
        return;
    DataPass pass;
    save_value(cache_file(key), value);
}

std::optional<Json> load_local_cache(const std::string& key) {
    if (!is_usable_cache_key(key))
        return std::nullopt;
    DataPass pass;
    return load_value(cache_file(key));
}

}  // namespace velmor::local
