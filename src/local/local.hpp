#pragma once

// Local data: the data directory and everything the client keeps in it.

#include "support/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmor::local {

// The current data directory, resolved once per process on first use.
std::filesystem::path current_data_dir();

// Forgets the resolved data directory so that the next use resolves it again
// from the current environment. Only tests call it: each test gets its own
// HOME and XDG folders.
void reset_data_dir_for_tests();

// The "plugins" folder of the current data directory.
std::filesystem::path plugins_dir();

// ---- user files: paths the page names, not tied to the data directory ----

// The file's text (at most 8 MiB, UTF-8; a byte-order mark stays as U+FEFF).
Result<std::string> read_file_text(const std::string& path);
// The file's bytes in standard base64 (at most 12 MiB of file).
Result<std::string> read_file_base64(const std::string& path);

// What the save dialog of "export_file" shows and what is written once the
// user has chosen a file.
struct ExportRequest {
    std::string default_name;
    std::string filter_name;
    std::vector<std::string> filter_extensions;
    std::string content;  // empty when the page's base64 was not canonical
};
ExportRequest prepare_export(const std::string& default_name, const std::string& base64_data,
                             const std::optional<std::string>& filter_name,
                             const std::optional<std::vector<std::string>>& filter_extensions);
// Creates or replaces the file with the content; failures are silent (the
// page was answered long ago).
void write_export(const std::string& path, const std::string& content);

}  // namespace velmor::local
