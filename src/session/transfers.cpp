// Uploads, the data-URL fetch and the online probe. Unlike api_request they
// leave the offline flag and the stored session cookies alone (the jar still
// keeps what their answers set).

#include "platform/bounded_read.hpp"
#include "session/forms.hpp"
#include "session/state.hpp"
#include "support/base64.hpp"
#include "support/utf8.hpp"

#include <filesystem>
#include <limits>

namespace velmor::session {

namespace {

ApiResponse send_upload(AppState& state, const std::string& url, std::string body, std::string content_type) {
    ClientRequest request;
    request.method = Method::Post;
    request.url = url;
    request.body = std::move(body);
    request.content_type = std::move(content_type);
    ClientResponse answer = state.client->send(request);
    if (!answer.head_arrived)
        return ApiResponse{false, 0, answer.failure ? answer.failure->description : kNoAnswerText, true};
    auto status = static_cast<std::uint16_t>(answer.status);
    return ApiResponse{status >= 200 && status <= 299, status, body_text(answer), false};
}

std::string multipart_upload(MultipartBody& multipart, const StringMap& extra, const std::string& file_field,
                             const std::string& file_name, std::string_view bytes,
                             const std::optional<std::string>& content_type) {
    for (const auto& [name, value] : extra)
        multipart.add_text(name, value);
    multipart.add_file(file_field, file_name, bytes, content_type);
    return multipart.finish();
}

}  // namespace

ApiResponse upload_file(AppState& state, const std::string& path, const std::string& file_field,
                        const std::string& file_path, const StringMap& extra) {
    std::string url = join_url(base_url(state), path);
    // Only regular files: a FIFO or a device must not stall or flood the
    // worker. There is no size limit; the command is meant for small files.
    auto read = platform::read_regular_file(file_path, std::numeric_limits<std::uint64_t>::max() - 1);
    if (!read.ok())
        return ApiResponse{false, 0, "读取文件失败：" + read.error().message, false};
    std::string file_name = std::filesystem::path(file_path).filename().string();
    if (file_name.empty() || file_name == "." || file_name == ".." || !is_valid_utf8(file_name))
        file_name = "upload.bin";
    MultipartBody multipart;
    std::string content_type = multipart.content_type();
    std::string body = multipart_upload(multipart, extra, file_field, file_name, read.value().content, std::nullopt);
    return send_upload(state, url, std::move(body), std::move(content_type));
}

ApiResponse upload_bytes(AppState& state, const std::string& path, const std::string& file_field,
                         const std::string& file_name, const std::string& data_base64,
                         const std::optional<std::string>& mime, const StringMap& extra) {
    std::string url = join_url(base_url(state), path);
    Result<std::string> bytes = base64_decode(data_base64);
    if (!bytes.ok())
        return ApiResponse{false, 0, "base64 解码失败：" + bytes.error().message, false};
    // A type that does not parse is left out rather than refused.
    std::optional<std::string> content_type;
    if (mime && !mime->empty() && is_media_type(*mime))
        content_type = *mime;
    MultipartBody multipart;
    std::string multipart_type = multipart.content_type();
    std::string body = multipart_upload(multipart, extra, file_field, file_name, bytes.value(), content_type);
    return send_upload(state, url, std::move(body), std::move(multipart_type));
}

ApiResponse fetch_data_url(AppState& state, const std::string& path, const StringMap& params) {
    ClientRequest request;
    request.method = Method::Get;
    request.url = join_url(base_url(state), path, params);
    ClientResponse answer = state.client->send(request);
    if (!answer.head_arrived)
        return ApiResponse{false, 0, answer.failure ? answer.failure->description : kNoAnswerText, true};
    auto status = static_cast<std::uint16_t>(answer.status);
    if (answer.failure)
        return ApiResponse{false, status, answer.failure->description, false};
    std::string media_type = "image/png";
    if (const std::string* type = answer.header("Content-Type"); type && is_header_text(*type))
        media_type = *type;
    // Every status gives a data URL: a 404 page comes back as a picture of
    // that page, and the page decides what to make of it.
    return ApiResponse{true, status, "data:" + media_type + ";base64," + base64_encode(answer.body), false};
}

bool probe_online(AppState& state) {
    ClientRequest request;
    request.method = Method::Head;
    request.url = join_url(base_url(state), "backend/api/captcha.php");
    return state.client->send(request).head_arrived;
}

bool is_offline(AppState& state) {
    std::lock_guard lock(state.offline_mutex);
    return state.offline;
}

}  // namespace velmor::session
