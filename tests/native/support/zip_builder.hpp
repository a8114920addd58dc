#pragma once

// Zip archives for the tests, written byte by byte so that they can carry
// what a real packer never would: sizes that lie, duplicate names, link
// entries, encryption flags, unknown compression methods.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmor::testing {

struct ZipEntry {
    std::string name;
    std::string data;  // the entry's real, uncompressed content
    bool deflate = true;
    // Written as the uncompressed size in both headers instead of the real one.
    std::optional<std::uint32_t> declared_size;
    // The general-purpose flags; bit 0 marks the entry as encrypted.
    std::uint16_t flags = 0;
    // Written as the compression method instead of 8 (deflate) or 0 (stored).
    std::optional<std::uint16_t> method;
    // Unix mode in the external attributes (for example S_IFLNK | 0777).
    std::optional<std::uint32_t> unix_mode;
    // Extra fields of the central directory's record, as bytes.
    std::string central_extra;

    static ZipEntry file(std::string name, std::string data) {
        ZipEntry entry;
        entry.name = std::move(name);
        entry.data = std::move(data);
        return entry;
    }
    static ZipEntry stored(std::string name, std::string data) {
        ZipEntry entry = file(std::move(name), std::move(data));
        entry.deflate = false;
        return entry;
    }
    static ZipEntry folder(std::string name) {
        ZipEntry entry = stored(std::move(name), "");
        entry.unix_mode = 040755;
        return entry;
    }
    static ZipEntry link(std::string name, std::string target) {
        ZipEntry entry = stored(std::move(name), std::move(target));
        entry.unix_mode = 0120777;
        return entry;
    }
};

// An Info-ZIP Unicode Path extra field: the UTF-8 name that readers take in
// place of the entry's stored name, which it must match by CRC-32.
std::string unicode_path_field(const std::string& stored_name, const std::string& utf8_name);

std::string build_zip(const std::vector<ZipEntry>& entries);
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace velmor::testing
