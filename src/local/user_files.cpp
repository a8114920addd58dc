// Files the page asks to read or to save, wherever they are.

#include "local/local.hpp"
#include "platform/bounded_read.hpp"
#include "platform/platform.hpp"
#include "support/base64.hpp"
#include "support/utf8.hpp"

namespace velmor::local {

namespace {

// Counted in bytes and inclusive: a file of exactly 8388608 bytes is still read, one byte more is
// refused.
constexpr std::uint64_t kTextLimit = 8u * 1024 * 1024;
// Applies to the raw bytes before encoding; a full 12 MiB file becomes 16 MiB of base64 text.
constexpr std::uint64_t kBase64Limit = 12u * 1024 * 1024;

}  // namespace

Result<std::string> read_file_text(const std::string& path) {
    auto read = platform::read_regular_file(path, kTextLimit);
    if (!read.ok())
        return fail("读取文件失败：" + read.error().message);
    // An oversized file comes back as a successful read with empty content, so without this check
    // it would pass for an empty text.
    if (read.value().over_limit)
        return fail("文件过大（超过 8MB）");
    if (!is_valid_utf8(read.value().content))
        return fail("文件不是有效的 UTF-8 文本");
    return std::move(read.value().content);
}

Result<std::string> read_file_base64(const std::string& path) {
    auto read = platform::read_regular_file(path, kBase64Limit);
    if (!read.ok())
        return fail("读取文件失败：" + read.error().message);
    if (read.value().over_limit)
        return fail("文件过大（超过 12MB）");
    return base64_encode(read.value().content);
}

ExportRequest prepare_export(const std::string& default_name, const std::string& base64_data,
                             const std::optional<std::string>& filter_name,
                             const std::optional<std::vector<std::string>>& filter_extensions) {
    ExportRequest request;
    request.default_name = default_name;
    // The defaults stand in only for an absent value; an empty name or an empty list is kept as
    // given.
    request.filter_name = filter_name.value_or("Excel 工作簿");
    request.filter_extensions = filter_extensions.value_or(std::vector<std::string>{"xlsx"});
    Result<std::string> content = base64_decode(base64_data);
    // Undecodable data does not stop the request: content keeps its initial value and the names
    // are still returned.
    if (content.ok())
        request.content = std::move(content).value();
    return request;
}

void write_export(const std::string& path, const std::string& content) {
    (void)platform::write_file_atomic(path, content);
}

}  // namespace velmor::local
