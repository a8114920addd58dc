// Downloading a plugin package into the plugins folder's ".tmp", where
// plugin_install picks it up. The package is held in memory (at most 20 MiB),
// digested, and only written once its digest matches the catalog's.

#include "local/downloads.hpp"
#include "local/local.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/platform.hpp"
#include "support/sha256.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace velmor::local {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxPackageBytes = 20ull * 1024 * 1024;
constexpr std::chrono::seconds kPluginTimeout{120};

std::mutex g_timeout_mutex;
std::optional<std::chrono::seconds> g_test_timeout;

}  // namespace

std::chrono::seconds download_timeout(std::chrono::seconds normal) {
    std::lock_guard lock(g_timeout_mutex);
    return g_test_timeout.value_or(normal);
}

void set_download_timeout_for_tests(std::optional<std::chrono::seconds> timeout) {
    std::lock_guard lock(g_timeout_mutex);
    g_test_timeout = timeout;
}

std::uint64_t name_millis() { return static_cast<std::uint64_t>(std::max<std::int64_t>(platform::unix_millis(), 0)); }

bool is_success_status(long status) { return status >= 200 && status <= 299; }

Json to_json(const DownloadResult& result) {
    Json json{{"path", result.path}, {"size", result.size}};
    if (result.sha256)
        json["sha256"] = *result.sha256;
    return json;
}

Result<DownloadResult> plugin_download(ServiceDownloads& service, const std::string& path,
                                       const std::optional<std::string>& sha256) {
    std::optional<long> refused_status;
    bool head_seen = false;
    bool too_large = false;
    std::uint64_t millis = 0;
    std::string body;

    StreamHandlers handlers;
    handlers.on_head = [&](long status, std::optional<std::uint64_t> length) {
        head_seen = true;
        if (!is_success_status(status)) {
            refused_status = status;
            return false;
        }
        millis = name_millis();
        if (length && *length <= kMaxPackageBytes)
            body.reserve(static_cast<std::size_t>(*length));
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        // Refused as soon as more than the limit has arrived, whatever the
        // answer declared.
        if (body.size() + piece.size() > kMaxPackageBytes) {
            too_large = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    Result<long> sent = service.get(path, download_timeout(kPluginTimeout), handlers);
    if (refused_status)
        return fail("下载失败（HTTP " + std::to_string(*refused_status) + "）");
    if (too_large)
        return fail("插件包超过 " + std::to_string(kMaxPackageBytes / (1024 * 1024)) + " MB 上限");
    if (!sent.ok())
        return fail((head_seen ? "读取响应失败：" : "下载失败：") + sent.error().message);

    const std::string digest = sha256_hex(body);
    if (!sha256 || !digest_text_matches(*sha256, digest))
        return fail("插件包校验失败（SHA-256 不匹配），请重试");

    // The download held no pass (a move of the data directory may run
    // meanwhile); the package goes into the folder that is current now.
    DataPass pass;
    const fs::path tmp_dir = plugins_dir() / ".tmp";
    std::error_code folder_error;
    fs::create_directories(tmp_dir, folder_error);
    if (folder_error)
        return fail("创建临时目录失败：" + folder_error.message());

    // Names are made from the process id and the time; two downloads in
    // one millisecond would share one, so the file is created exclusively
    // and a taken name moves on to the next millisecond's name.
    const std::string prefix = "pkg_" + std::to_string(platform::process_id()) + "_";
    auto created = platform::ExclusiveFile::create(
        [&](int attempt) { return tmp_dir / (prefix + std::to_string(millis + static_cast<std::uint64_t>(attempt)) + ".zip"); },
        1000, 0600);
    if (!created.ok())
        return fail("写入临时文件失败：" + created.error().message);
    platform::ExclusiveFile file = std::move(created).value();
    Result<void> written = file.write_all(body);
    if (written.ok())
        written = file.close();
    if (!written.ok()) {
        file.discard();
        return fail("写入临时文件失败：" + written.error().message);
    }
    return DownloadResult{file.path().string(), digest, body.size()};
}

}  // namespace velmor::local
