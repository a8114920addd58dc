// Whole exam papers kept for offline use, one indented JSON file per paper in
// "local_papers". The papers are stored and returned unchanged; only the
// listing looks inside them, for its summaries.

#include "local/files.hpp"
#include "local/local.hpp"

#include <charconv>

namespace velmor::local {

namespace {

constexpr const char* kUntitled = "未命名试卷";

// Every call makes the folder first, so even a listing leaves it behind.
fs::path papers_folder() {
    fs::path folder = current_data_dir() / "local_papers";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

fs::path paper_file(std::int64_t exam_id) { return papers_folder() / (std::to_string(exam_id) + ".json"); }

// The exam id a file name stands for: an optional sign and decimal digits
// that fit in 64 bits; 0 for any other name.
std::int64_t exam_id_of(std::string_view stem) {
    std::string_view digits = stem;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return 0;
    for (char c : digits)
        if (c < '0' || c > '9')
            return 0;
    // Read with the sign, so the most negative value fits as well.
    std::string text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

CachedPaperSummary summarise(std::int64_t exam_id, const Json& paper) {
    CachedPaperSummary summary;
    summary.exam_id = exam_id;
    const Json* exam = &paper;
    if (paper.is_object()) {
        if (auto it = paper.find("exam"); it != paper.end())
            exam = &*it;
        if (auto it = paper.find("questions"); it != paper.end() && it->is_array())
            summary.question_count = it->size();
    }
    summary.title = kUntitled;
    if (exam->is_object()) {
        if (auto it = exam->find("title"); it != exam->end() && it->is_string())
            summary.title = it->get<std::string>();
        if (auto it = exam->find("cached_at"); it != exam->end() && it->is_string())
            summary.cached_at = it->get<std::string>();
    }
    return summary;
}

}  // namespace

void cache_paper(std::int64_t exam_id, const Json& paper) {
    DataPass pass;
    const fs::path file = paper_file(exam_id);
    FileLock lock(file);
    (void)write_json_file(file, paper, JsonLayout::Indented);
}

std::optional<Json> get_cached_paper(std::int64_t exam_id) {
    DataPass pass;
    const fs::path file = paper_file(exam_id);
    FileLock lock(file);
    return read_json_file(file);
}

void delete_cached_paper(std::int64_t exam_id) {
    DataPass pass;
    const fs::path file = paper_file(exam_id);
    FileLock lock(file);
    std::error_code ignored;
    fs::remove(file, ignored);
}

std::vector<CachedPaperSummary> list_cached_papers() {
    DataPass pass;
    std::vector<CachedPaperSummary> summaries;
    std::error_code error;
    fs::directory_iterator it(papers_folder(), error);
    if (error)
        return summaries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        const fs::path& file = it->path();
        const std::string name = file.filename().native();
        // The extension is the text after the last "." unless that "." opens
        // the name: 12.json and a.b.json count, .json and 12.JSON do not.
        size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0)
            continue;
        std::optional<Json> paper;
        {
            FileLock lock(file);
            paper = read_json_file(file);
        }
        if (!paper)
            continue;
        summaries.push_back(summarise(exam_id_of(std::string_view(name).substr(0, dot)), *paper));
    }
    return summaries;
}

}  // namespace velmor::local
