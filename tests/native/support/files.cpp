/*
 * Writes and reads whole files, turns a folder tree into a map that tests can compare, and
 * provides a temporary folder on the RAM file system. Content is handled in binary mode, so the
 * bytes on disk and in the strings are the same.
 */
#include "support/files.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace velmor::testing {

namespace fs = std::filesystem;

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    // The error code replaces exceptions: a root that cannot be opened gives an empty map, and a
    // failing step ends the walk with the entries found so far.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::string name = it->path().lexically_relative(root).string();
        // Looks at the entry itself, so a link is recorded with its target text even when that
        // target is missing.
        fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status))
            entries[name] = "link " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            entries[name] = "dir";
        else if (fs::is_regular_file(status))
            entries[name] = "file " + read_text(it->path()).value_or("<unreadable>");
        else
            entries[name] = "other";
    }
    return entries;
}

std::optional<unsigned long> device_of(const fs::path& path) {
    struct stat info {};
    // stat follows links, so a link reports the device of its target.
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<unsigned long>(info.st_dev);
}

ShmDir::ShmDir() {
    // mkdtemp replaces the six X characters in this string, which then holds the folder's real
    // name.
    std::string pattern = "/dev/shm/velmor-move-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(pattern.data()))
        m_path = pattern;
}

ShmDir::~ShmDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

}  // namespace velmor::testing
