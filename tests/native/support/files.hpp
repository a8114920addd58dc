#pragma once

// Small file helpers for tests that look at what the host left on disk.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::testing {

// Writes a whole file, making its folder first.
void write_text(const std::filesystem::path& path, std::string_view text);
std::optional<std::string> read_text(const std::filesystem::path& path);

// Everything below a folder, links not followed: relative path to
// "file <content>", "dir", "link <target>" or "other" (a pipe, a socket, ...).
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// The device a path lives on, for tests that need two file systems.
std::optional<unsigned long> device_of(const std::filesystem::path& path);

// A fresh folder on the RAM file system (/dev/shm), removed afterwards, for
// moves between two devices; its path is empty when none could be made.
class ShmDir {
public:
    ShmDir();
    ~ShmDir();
    ShmDir(const ShmDir&) = delete;
    ShmDir& operator=(const ShmDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace velmor::testing
