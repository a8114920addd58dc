// The self-update: downloading an installer into the temporary folder and
// starting it as a process of its own. Only an installer that this process
// downloaded, and that still has the digest it had when it was written, is
// ever started: the path comes from the page, and the temporary folder is
// shared with every other user of the machine.

#include "local/downloads.hpp"
#include "local/local.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/platform.hpp"
#include "platform/spawn.hpp"
#include "support/sha256.hpp"
#include "support/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace velmor::local {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kInstallerTimeout{1800};
constexpr std::size_t kReadPiece = 256 * 1024;
constexpr const char* kNotAnInstaller = "不是有效的安装包文件";

struct ProducedInstaller {
    dev_t device = 0;
    ino_t inode = 0;
    std::string digest;
};

std::mutex g_installers_mutex;
std::map<std::string, ProducedInstaller> g_installers;  // by canonical path

void remember_installer(const fs::path& path, int fd, std::string digest) {
    struct stat info {};
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    if (error || ::fstat(fd, &info) != 0)
        return;  // then it simply cannot be started
    std::lock_guard lock(g_installers_mutex);
    g_installers[canonical.string()] = ProducedInstaller{info.st_dev, info.st_ino, std::move(digest)};
}

std::optional<ProducedInstaller> produced_installer(const std::string& canonical) {
    std::lock_guard lock(g_installers_mutex);
    auto it = g_installers.find(canonical);
    if (it == g_installers.end())
        return std::nullopt;
    return it->second;
}

bool has_exe_extension(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension == "exe";
}

// Opens the installer without following a link, checks that it is the very
// file that was downloaded and that its content is unchanged, and makes it
// executable for its owner alone.
Result<void> verify_and_arm(const std::string& canonical, const ProducedInstaller& produced) {
    const UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return fail(kNotAnInstaller);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != produced.device ||
        info.st_ino != produced.inode)
        return fail(kNotAnInstaller);
    Sha256 hasher;
    std::string buffer(kReadPiece, '\0');
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(kNotAnInstaller);
        }
        if (n == 0)
            break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (hex_encode_digest(hasher.finish()) != produced.digest)
        return fail(kNotAnInstaller);
    if (::fchmod(fd.get(), 0700) != 0)
        return fail("启动安装程序失败：" + platform::errno_text(errno));
    return {};
}

}  // namespace

Result<DownloadResult> update_download(ServiceDownloads& service, const std::string& path,
                                       std::optional<std::uint64_t> expected_size,
                                       const ProgressSink& progress) {
    std::optional<long> refused_status;
    std::optional<CommandError> local_error;
    std::optional<platform::ExclusiveFile> file;
    bool head_seen = false;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    std::uint64_t last_percent = 0;
    Sha256 hasher;

    StreamHandlers handlers;
    handlers.on_head = [&](long status, std::optional<std::uint64_t> length) {
        head_seen = true;
        if (!is_success_status(status)) {
            refused_status = status;
            return false;
        }
        if (length && *length > 0)
            total = length;
        // The temporary folder is shared: the file must be new, never a
        // name someone planted a link or a file under.
        const std::string prefix = "velmor_update_" + std::to_string(platform::process_id()) + "_";
        const std::uint64_t millis = name_millis();
        auto created = platform::ExclusiveFile::create(
            [&](int attempt) {
                return platform::temp_dir() /
                       (prefix + std::to_string(millis + static_cast<std::uint64_t>(attempt)) + ".exe");
            },
            1000, 0600);
        if (!created.ok()) {
            local_error = fail("创建临时文件失败：" + created.error().message);
            return false;
        }
        file.emplace(std::move(created).value());
        return true;
    };
    handlers.on_data = [&](std::string_view data) {
        // The body is taken in reads of at most 256 KiB; each read counts
        // once for the progress rule.
        if (!file)
            return false;
        while (!data.empty()) {
            std::string_view piece = data.substr(0, kReadPiece);
            data.remove_prefix(piece.size());
            if (auto written = file->write_all(piece); !written.ok()) {
                local_error = fail("写入临时文件失败：" + written.error().message);
                return false;
            }
            hasher.update(piece);
            received += piece.size();
            if (total) {
                const std::uint64_t percent = received * 100 / *total;
                if (percent > last_percent) {
                    last_percent = percent;
                    if (progress)
                        progress(received, *total);
                }
            }
        }
        return true;
    };
    Result<long> sent = service.get(path, download_timeout(kInstallerTimeout), handlers);

    auto give_up = [&](CommandError error) -> Result<DownloadResult> {
        if (file)
            file->discard();
        return error;
    };
    if (refused_status)
        return give_up(fail("下载失败（HTTP " + std::to_string(*refused_status) + "）"));
    if (local_error)
        return give_up(std::move(*local_error));
    if (!sent.ok())
        return give_up(fail((head_seen ? "下载中断：" : "下载失败：") + sent.error().message));
    if (!file)
        return fail("下载失败：aborted");  // a success without a head cannot happen

    (void)file->sync();  // a failure to flush is not the download's
    if (expected_size && *expected_size != 0 && received != *expected_size)
        return give_up(fail("安装包大小不符（期望 " + std::to_string(*expected_size) + " 字节，实际 " +
                            std::to_string(received) + "），请重试"));
    remember_installer(file->path(), file->descriptor(), hex_encode_digest(hasher.finish()));
    const std::string written_path = file->path().string();
    (void)file->close();
    return DownloadResult{written_path, std::nullopt, received};
}

Result<void> update_run_installer(const std::string& path) {
    std::error_code error;
    if (!has_exe_extension(path) || !fs::is_regular_file(path, error))
        return fail(kNotAnInstaller);
    const fs::path canonical = fs::canonical(path, error);
    if (error)
        return fail(kNotAnInstaller);
    auto produced = produced_installer(canonical.string());
    if (!produced)
        return fail(kNotAnInstaller);
    VELMOR_TRY_VOID(verify_and_arm(canonical.string(), *produced));
    if (auto started = platform::spawn_detached(canonical); !started.ok())
        return fail("启动安装程序失败：" + started.error().message);
    return {};
}

}  // namespace velmor::local
