#include "platform/exclusive_file.hpp"
#include "platform/platform.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::platform {

Result<ExclusiveFile> ExclusiveFile::create(const std::function<fs::path(int attempt)>& name_for,
                                            int attempts, unsigned mode) {
    int error = EEXIST;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        fs::path path = name_for(attempt);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
        if (fd >= 0)
            return ExclusiveFile(UniqueFd(fd), std::move(path));
        error = errno;
        if (error != EEXIST && error != EINTR)
            break;
    }
    return fail(errno_text(error));
}

Result<void> ExclusiveFile::write_all(std::string_view data) {
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(m_fd.get(), data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        written += static_cast<size_t>(n);
    }
    return {};
}

Result<void> ExclusiveFile::sync() {
    if (::fsync(m_fd.get()) != 0)
        return fail(errno_text(errno));
    return {};
}

Result<void> ExclusiveFile::close() {
    const int fd = m_fd.release();
    if (fd >= 0 && ::close(fd) != 0)
        return fail(errno_text(errno));
    return {};
}

void ExclusiveFile::discard() {
    m_fd.reset();
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

namespace {

// Writes the whole content, flushes it and closes the file; on any failure
// the file is removed.
Result<void> fill(ExclusiveFile& file, std::string_view content) {
    Result<void> done = file.write_all(content);
    if (done.ok())
        done = file.sync();
    if (done.ok())
        done = file.close();
    if (!done.ok())
        file.discard();
    return done;
}

// What link(2) answers on file systems without hard links (FAT, exFAT: a
// portable copy on a USB stick, or a data folder moved to one).
bool no_hard_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

Result<NewFile> write_file_new(const fs::path& path, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    const std::string stem = path.string() + ".new-" + std::to_string(process_id()) + "-";
    auto temp = ExclusiveFile::create(
        [&](int) { return fs::path(stem + std::to_string(counter.fetch_add(1))); }, 100, 0666);
    if (!temp.ok())
        return temp.release_error();
    ExclusiveFile file = std::move(temp).value();
    const fs::path temp_path = file.path();
    VELMOR_TRY_VOID(fill(file, content));
    // link(2) never replaces and never follows a link at the new name.
    const int linked = ::link(temp_path.c_str(), path.c_str());
    const int error = errno;
    if (linked == 0 || !no_hard_links(error)) {
        ::unlink(temp_path.c_str());
        if (linked == 0)
            return NewFile::Written;
        if (error == EEXIST)
            return NewFile::NameTaken;
        return fail(errno_text(error));
    }
    // Without hard links the final name is first claimed as an empty file
    // with O_EXCL (a taken name is still refused, a link there still not
    // followed); the finished file is then renamed over the claim, so a
    // reader sees an empty file or the whole one.
    auto claim = ExclusiveFile::create([&](int) { return path; }, 1, 0666);
    if (!claim.ok()) {
        ::unlink(temp_path.c_str());
        std::error_code status_error;
        if (fs::symlink_status(path, status_error).type() != fs::file_type::not_found && !status_error)
            return NewFile::NameTaken;
        return claim.release_error();
    }
    ExclusiveFile claimed = std::move(claim).value();
    Result<void> closed = claimed.close();
    if (closed.ok() && ::rename(temp_path.c_str(), path.c_str()) == 0)
        return NewFile::Written;
    const int rename_error = errno;
    ::unlink(temp_path.c_str());
    claimed.discard();
    return closed.ok() ? fail(errno_text(rename_error)) : closed.release_error();
}

}  // namespace velmor::platform
